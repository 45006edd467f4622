#include "HttpSoftwareUpdater.h"

#include "BufferedFileOutputStream.h"
#include "BuildSettings.h"
#include "FileUtils.h"
#include "GetRequest.h"
#include "Logging.h"
#include "PublishedCatalogue.h"
#include "SeenRelease.h"
#include "Sha256.h"
#include "WholeBody.h"

#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/SecureStreamSocketImpl.h>
#include <Poco/File.h>
#include <Poco/URI.h>


namespace tw::updater {

namespace {

/// Cuts the TCP connection under a session from another thread: a read
/// waiting there ends at once. The TLS state is left alone, since the
/// thread that reads owns it.
void cutConnection(Poco::Net::HTTPClientSession& session)
{
    try {
        Poco::Net::SocketImpl* socket = session.socket().impl();
        if (auto* secure = dynamic_cast<Poco::Net::SecureStreamSocketImpl*>(socket))
            secure->abort();
        else
            socket->shutdown();
    } catch (const Poco::Exception&) {
        // Already closed: nothing waits on it.
    }
}

std::string sha256Of(const std::string& bytes)
{
    tw::util::Sha256 digest;
    digest.update(bytes.data(), bytes.size());
    return digest.hex();
}

Poco::Int64 sizeOf(const std::string& path)
{
    try {
        return static_cast<Poco::Int64>(Poco::File(path).getSize());
    } catch (const Poco::Exception&) {
        return -1;
    }
}

/// Passes a try's chunks on as progress and tells the retry how far the
/// file came. A try that fails takes its bytes back from the progress: the
/// next one starts the file again.
class TryProgress : public tw::util::DownloaderCallback
{
public:
    TryProgress(tw::util::DownloaderCallback& progress, tw::util::TransientRetry& retry)
        : progress(progress), retry(retry)
    {
    }

    void onBytesDownloaded(int bytes) override
    {
        received += bytes;
        progress.onBytesDownloaded(bytes);
        retry.reached(received);
    }

    Poco::Int64 bytes() const { return received; }

    void takeBack()
    {
        progress.onBytesDownloaded(static_cast<int>(-received));
        received = 0;
    }

private:
    tw::util::DownloaderCallback& progress;
    tw::util::TransientRetry& retry;
    Poco::Int64 received = 0;
};

/// Bytes the folder served that its signature does not vouch for.
void expectSigned(const std::string& what, const std::string& bytes, const SignedFile& signedFile)
{
    if (sha256Of(bytes) != signedFile.sha256 || static_cast<Poco::Int64>(bytes.size()) != signedFile.size)
        throw SignatureException("The " + what + " differs from the one signed");
}

} // namespace

/// Makes the session of a request reachable by cancel() while it is used.
class HttpSoftwareUpdater::ConnectionInUse
{
public:
    ConnectionInUse(HttpSoftwareUpdater& updater, Poco::SharedPtr<Poco::Net::HTTPClientSession> session)
        : updater(updater)
    {
        updater.watchConnection(session);
    }

    ~ConnectionInUse() { updater.watchConnection(nullptr); }

    ConnectionInUse(const ConnectionInUse&) = delete;
    ConnectionInUse& operator=(const ConnectionInUse&) = delete;

private:
    HttpSoftwareUpdater& updater;
};

HttpSoftwareUpdater::HttpSoftwareUpdater()
    : HttpSoftwareUpdater(tw::util::FileUtils::getTidewellDir(), tw::util::BuildSettings::updateFolderUrl(),
                          tw::util::BuildSettings::updatePublicKeys())
{
}

HttpSoftwareUpdater::HttpSoftwareUpdater(const std::string& tidewellDir, const std::string& updateFolderUrl,
                                         std::vector<std::string> publicKeys)
    : SoftwareUpdater(tidewellDir), updateFolderUrl(updateFolderUrl), publicKeys(std::move(publicKeys))
{
}

HttpSoftwareUpdater::~HttpSoftwareUpdater() = default;

void HttpSoftwareUpdater::watchConnection(const Poco::SharedPtr<Poco::Net::HTTPClientSession>& session)
{
    {
        // cancel() on another thread reads the handle under the same lock.
        Poco::FastMutex::ScopedLock lock(downloaderMutex);
        connection = session;
    }
    // A cancel that came before the handle was set has not seen it.
    if (session && isCancelled()) {
        Poco::SharedPtr<Poco::Net::HTTPClientSession> open = session;
        cutConnection(*open);
    }
}

std::unique_ptr<UpdateInfo> HttpSoftwareUpdater::readUpdateInfo(const std::string& fileName)
{
    try {
        signedRelease.reset();
        const PublishedCatalogue published = fetchPublishedCatalogue(
            updateFolderUrl, fileName, [this](const auto& session) { watchConnection(session); }, isSigned(),
            [this](const std::string& url, const std::function<void()>& attempt) { retryFor(url).run(attempt); });
        if (isSigned())
            signedRelease = vouchedRelease(published);
        return UpdateInfo::read(published.catalogue, published.fileList);
    } catch (const Poco::Exception& e) {
        TW_LOG(Poco::Message::PRIO_DEBUG, "Exception reading update info: %s", e.displayText());
        throw;
    }
}

/// Nothing of a signed folder is taken before its signature verifies and
/// vouches for the catalogue and the file list as they came, and before
/// its release number is found to be no older than the drive has seen.
SignedRelease HttpSoftwareUpdater::vouchedRelease(const PublishedCatalogue& published) const
{
    SignedRelease release = SignedRelease::readVerified(published.signature.value_or(""), publicKeys);
    expectSigned("update info", published.catalogue, release.catalogue);
    if (!published.fileList)
        throw SignatureException("The signed update folder has no file list");
    expectSigned("file list", *published.fileList, release.fileList);
    SeenRelease(tw::util::FileUtils::getLibDir()).admit(release.release);
    return release;
}

const SignedFile* HttpSoftwareUpdater::signedPackage(const std::string& packageName) const
{
    if (!signedRelease)
        return nullptr;
    const auto vouched = signedRelease->packages.find(packageName);
    return vouched == signedRelease->packages.end() ? nullptr : &vouched->second;
}

bool HttpSoftwareUpdater::isVouchedFor(const std::string& packageName, const std::string& path)
{
    if (!isSigned())
        return true;
    const SignedFile* vouched = signedPackage(packageName);
    return vouched && sizeOf(path) == vouched->size && tw::util::FileUtils::calculateSha256(path) == vouched->sha256;
}

std::string HttpSoftwareUpdater::downloadPackage(const std::string& packageName, const std::string& destinationPath)
{
    const SignedFile* vouched = signedPackage(packageName);
    if (isSigned() && !vouched) {
        TW_LOG(Poco::Message::PRIO_WARNING, "Package %s is not signed", packageName);
        return "";
    }
    try {
        std::string md5;
        tw::util::TransientRetry retry = retryFor(packageName);
        retry.run([&] { md5 = downloadOnce(packageName, destinationPath, vouched, retry); });
        return md5;
    } catch (const Poco::Exception& e) {
        TW_LOG(Poco::Message::PRIO_DEBUG, "Exception in downloadPackage: %s", e.displayText());
    }
    return "";
}

std::string HttpSoftwareUpdater::downloadOnce(const std::string& packageName, const std::string& destinationPath,
                                              const SignedFile* vouched, tw::util::TransientRetry& retry)
{
    const Poco::URI uri(updateFolderUrl + packageName);
    auto session = tw::util::sendGetRequest(uri);
    const ConnectionInUse inUse(*this, session);
    // The downloader writes 4096 bytes at a time; the file takes them in
    // large blocks, which keeps the system calls off the transfer's path,
    // and hashes them on the way.
    tw::util::BufferedFileOutputStream file(destinationPath);
    if (vouched)
        file.alsoSha256();
    Poco::Net::HTTPResponse response;
    std::istream& body = session->receiveResponse(response);
    tw::util::throwIfHostBusy(response, packageName);
    TryProgress progress(*this, retry);
    startDownloader(body, file, progress)->run();
    file.close();
    try {
        // A reset, a stall or a close before the announced length ended
        // the copy: another try may bring the whole package.
        tw::util::requireBodyDelivered(*session, response, progress.bytes());
    } catch (const Poco::Exception&) {
        // After a cancel the run reports nothing more.
        if (!isCancelled())
            progress.takeBack();
        throw;
    }
    // The MD5 is the catalogue's, which the host can change at will; a
    // signed folder's package must be the one its signature names.
    if (vouched && (file.sha256() != vouched->sha256 || sizeOf(destinationPath) != vouched->size)) {
        TW_LOG(Poco::Message::PRIO_WARNING, "Package %s differs from the one signed", packageName);
        return "";
    }
    return file.md5();
}

tw::util::TransientRetry HttpSoftwareUpdater::retryFor(const std::string& what)
{
    return tw::util::TransientRetry(what, retryPolicy, retryCancel, [this](std::chrono::milliseconds wait) {
        reportConnectionRetry(static_cast<int>((wait.count() + 999) / 1000));
    });
}

Poco::SharedPtr<tw::util::Downloader> HttpSoftwareUpdater::startDownloader(std::istream& body, std::ostream& file,
                                                                          tw::util::DownloaderCallback& callback)
{
    Poco::SharedPtr<tw::util::Downloader> current(new tw::util::Downloader(&body, &file, &callback));
    {
        // cancel() on the main thread reads the handle under the same lock.
        Poco::FastMutex::ScopedLock lock(downloaderMutex);
        downloader = current;
    }
    // A cancel that came between the base flag and the handle swap would
    // miss this downloader; the flag catches it.
    if (isCancelled())
        current->cancel();
    return current;
}

void HttpSoftwareUpdater::cancel()
{
    SoftwareUpdater::cancel();
    retryCancel.cancel();
    Poco::SharedPtr<tw::util::Downloader> current;
    Poco::SharedPtr<Poco::Net::HTTPClientSession> open;
    {
        Poco::FastMutex::ScopedLock lock(downloaderMutex);
        current = downloader;
        open = connection;
    }
    if (current)
        current->cancel();
    // Held here, the session cannot close its socket under the cut.
    if (open)
        cutConnection(*open);
}

} // namespace tw::updater
