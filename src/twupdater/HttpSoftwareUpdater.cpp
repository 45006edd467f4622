#include "HttpSoftwareUpdater.h"

#include "BufferedFileOutputStream.h"
#include "BuildSettings.h"
#include "DriveSpace.h"
#include "FileDigests.h"
#include "FileUtils.h"
#include "FollowedRequest.h"
#include "GetRequest.h"
#include "Logging.h"
#include "ExcerptFetch.h"
#include "PackageDownload.h"
#include "PackageStream.h"
#include "PublishedCatalogue.h"
#include "SeenRelease.h"
#include "Sha256.h"
#include "SinkStream.h"
#include "TidewellDirectory.h"
#include "UpdateFolderNames.h"
#include "WholeBody.h"

#include <Poco/File.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SecureStreamSocketImpl.h>
#include <Poco/URI.h>

#include <algorithm>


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

Poco::Int64 sizeOf(const std::string& path)
{
    try {
        return static_cast<Poco::Int64>(Poco::File(path).getSize());
    } catch (const Poco::Exception&) {
        return -1;
    }
}

std::string sha256Of(const std::string& bytes)
{
    tw::util::Sha256 digest;
    digest.update(bytes.data(), bytes.size());
    return digest.hex();
}

/// Bytes the folder served that its signature does not vouch for.
void expectSigned(const std::string& what, const std::string& bytes, const SignedFile& signedFile)
{
    if (sha256Of(bytes) != signedFile.sha256 || static_cast<Poco::Int64>(bytes.size()) != signedFile.size)
        throw SignatureException("The " + what + " differs from the one signed");
}

} // namespace

HttpSoftwareUpdater::HttpSoftwareUpdater()
    : HttpSoftwareUpdater(tw::util::TidewellDirectory::getTidewellDir(), tw::util::BuildSettings::updateFolderUrls(),
                          tw::util::BuildSettings::updatePublicKeys())
{
}

HttpSoftwareUpdater::HttpSoftwareUpdater(const std::string& tidewellDir, const std::string& updateFolderUrl,
                                         std::vector<std::string> publicKeys)
    : HttpSoftwareUpdater(tidewellDir, std::vector<std::string>{updateFolderUrl}, std::move(publicKeys))
{
}

HttpSoftwareUpdater::HttpSoftwareUpdater(const std::string& tidewellDir, std::vector<std::string> updateFolderUrls,
                                         std::vector<std::string> publicKeys)
    : SoftwareUpdater(tidewellDir), updateFolderUrls(std::move(updateFolderUrls)), publicKeys(std::move(publicKeys))
{
    if (this->updateFolderUrls.empty())
        throw Poco::InvalidArgumentException("No update folder");
    updateFolderUrl = this->updateFolderUrls.front();
}

HttpSoftwareUpdater::~HttpSoftwareUpdater() = default;

SessionWatch HttpSoftwareUpdater::connectionWatch()
{
    return [this](const auto& session) { watchConnection(session); };
}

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

/// Every run of the tool starts with the first folder, the one the
/// publisher prefers: a folder that failed once may be back, and a mirror
/// may lag behind. Within a run the folder that served the check is asked
/// first again, so that a folder that is down costs its tries once.
std::unique_ptr<UpdateInfo> HttpSoftwareUpdater::readUpdateInfo(const std::string& fileName)
{
    std::vector<std::string> order{updateFolderUrl};
    for (const std::string& folder : updateFolderUrls) {
        if (folder != updateFolderUrl)
            order.push_back(folder);
    }
    for (std::size_t i = 0;; ++i) {
        const std::string& folder = order[i];
        try {
            std::unique_ptr<UpdateInfo> info = readUpdateInfoFrom(folder, fileName);
            // The packages must match this catalogue, so they come from here.
            updateFolderUrl = folder;
            TW_LOG(Poco::Message::PRIO_INFORMATION, "The update folder %s serves this run", folder);
            return info;
        } catch (const Poco::Exception& e) {
            TW_LOG(Poco::Message::PRIO_DEBUG, "Exception reading update info: %s", e.displayText());
            if (isCancelled() || i + 1 == order.size())
                throw;
            TW_LOG(Poco::Message::PRIO_INFORMATION, "The update folder %s gave no catalogue (%s); trying %s", folder,
                   e.displayText(), order[i + 1]);
        }
    }
}

std::unique_ptr<UpdateInfo> HttpSoftwareUpdater::readUpdateInfoFrom(const std::string& folder,
                                                                    const std::string& fileName)
{
    signedRelease.reset();
    const PublishedCatalogue published = fetchPublishedCatalogue(
        folder, fileName, connectionWatch(), isSigned(),
        [this](const std::string& url, const std::function<void()>& attempt) { retryFor(url).run(attempt); },
        &retryCancel);
    if (isSigned())
        signedRelease = vouchedRelease(published);
    return UpdateInfo::read(published.catalogue, published.fileList);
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
    // A folder that signs the list with SHA-256s is read through that list
    // alone: the older one binds an excerpt's files by MD5 only.
    const auto withSha256 = release.packages.find(UpdateFolderNames::FILE_LIST_WITH_SHA256);
    const bool listWithSha256 = withSha256 != release.packages.end();
    const std::string& signedListName =
        listWithSha256 ? UpdateFolderNames::FILE_LIST_WITH_SHA256 : UpdateFolderNames::FILE_LIST;
    if (published.fileListName != signedListName)
        throw SignatureException("The signed update folder's file list is not the one signed");
    expectSigned("file list", *published.fileList, listWithSha256 ? withSha256->second : release.fileList);
    SeenRelease(tw::util::TidewellDirectory::getLibDir()).admit(release.release);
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
    return vouched && sizeOf(path) == vouched->size && tw::util::FileDigests::calculateSha256(path) == vouched->sha256;
}

std::optional<std::string> HttpSoftwareUpdater::signedSha256(const std::string& packageName) const
{
    if (!isSigned())
        return std::string();
    const SignedFile* vouched = signedPackage(packageName);
    if (!vouched)
        return std::nullopt;
    return vouched->sha256;
}

std::string HttpSoftwareUpdater::downloadPackage(const std::string& packageName, Poco::UInt64 packageSize,
                                                 const std::string& destinationPath)
{
    const SignedFile* vouched = signedPackage(packageName);
    if (isSigned() && !vouched) {
        TW_LOG(Poco::Message::PRIO_WARNING, "Package %s is not signed", packageName);
        return "";
    }
    continued = false;
    try {
        // A package of another size than signed fails its check anyway;
        // the smaller bound keeps its bytes off the drive before that.
        Poco::UInt64 largest = packageSize;
        if (vouched)
            largest = std::min(largest, static_cast<Poco::UInt64>(std::max<Poco::Int64>(vouched->size, 0)));
        KeptDownload kept(destinationPath, largest);
        PackageDownload download(packageName, updateFolderUrl + packageName, kept, vouched, transport());
        tw::util::TransientRetry retry = retryFor(packageName);
        PackageProgress progress(*this, retry);
        std::string md5;
        try {
            retry.run([&] { md5 = download.tryOnce(progress); });
        } catch (const Poco::Exception&) {
            continued = download.continuedKeptBytes();
            throw;
        }
        continued = download.continuedKeptBytes();
        return md5;
    } catch (const Poco::Exception& e) {
        TW_LOG(Poco::Message::PRIO_DEBUG, "Exception in downloadPackage: %s", e.displayText());
    }
    return "";
}

SoftwareUpdater::StreamResult HttpSoftwareUpdater::streamPackage(const UpdateEntry& entry, StreamedUnpack& unpack)
{
    const std::string& name = entry.getPackageName();
    const SignedFile* vouched = signedPackage(name);
    if (isSigned() && !vouched) {
        TW_LOG(Poco::Message::PRIO_WARNING, "Package %s is not signed", name);
        return StreamResult::Failed;
    }
    // A package of another size than signed fails its check anyway; the
    // smaller size keeps its bytes off the drive before that.
    if (vouched && vouched->size != entry.getSize())
        return StreamResult::DownloadWhole;
    if (vouched)
        unpack.setSignedSha256(vouched->sha256);
    try {
        PackageStream stream(name, updateFolderUrl + name, unpack, transport());
        for (int attempt = 0;; ++attempt) {
            tw::util::TransientRetry retry = retryFor(name);
            PackageProgress progress(*this, retry);
            PackageStream::Outcome outcome = PackageStream::Outcome::Failed;
            retry.run([&] { outcome = stream.tryOnce(progress); });
            switch (outcome) {
            case PackageStream::Outcome::Verified:
                return StreamResult::Verified;
            case PackageStream::Outcome::Refused:
                return StreamResult::Refused;
            case PackageStream::Outcome::Cancelled:
                return StreamResult::Failed;
            case PackageStream::Outcome::Failed:
                break;
            }
            // Entries kept from an earlier try may have been spoilt.
            if (attempt > 0 || !stream.tookUpKeptEntries() || isCancelled())
                return StreamResult::Failed;
            TW_LOG(Poco::Message::PRIO_WARNING, "The entries kept of %s were not the package's: fetching it whole",
                   name);
        }
    } catch (const tw::zip::NotStreamableException& e) {
        TW_LOG(Poco::Message::PRIO_INFORMATION, "Downloading %s before unpacking it: %s", name, e.displayText());
        return StreamResult::DownloadWhole;
    } catch (const tw::util::DriveFullException& e) {
        TW_LOG(Poco::Message::PRIO_WARNING, "Error when unpacking the update: %s", e.displayText());
        return StreamResult::DriveFull;
    } catch (const Poco::Exception& e) {
        TW_LOG(Poco::Message::PRIO_DEBUG, "Exception in streamPackage: %s", e.displayText());
        TW_LOG(Poco::Message::PRIO_WARNING, "File not downloaded %s ", unpack.packagePath());
    }
    return StreamResult::Failed;
}

/// An excerpt of a signed folder's package is bound by the SHA-256s of its
/// list, and the package must be the size signed.
bool HttpSoftwareUpdater::mayFetchApart(const UpdateEntry& entry) const
{
    const SignedFile* vouched = signedPackage(entry.getPackageName());
    return !isSigned() || (vouched && vouched->size == entry.getSize());
}

std::optional<bool> HttpSoftwareUpdater::streamExcerpt(const UpdateEntry& entry, const ListedFiles& files,
                                                       StreamedUnpack& unpack)
{
    const std::string& name = entry.getPackageName();
    const auto packageSize = static_cast<Poco::UInt64>(std::max(entry.getSize(), 0));
    if (!mayFetchApart(entry))
        return false;
    try {
        // An excerpt is small: a try that fails starts it again.
        StreamedUnpack::Outcome outcome = StreamedUnpack::Outcome::NotThePackage;
        retryFor(name).run([&] {
            RangeRequests host(updateFolderUrl + name, packageSize, connectionWatch(), &retryCancel);
            outcome = ExcerptFetch(host, packageSize, transport(), *this).stream(files, unpack);
        });
        if (outcome == StreamedUnpack::Outcome::Verified)
            return true;
        TW_LOG(Poco::Message::PRIO_INFORMATION, "Fetching %s whole: its excerpt is not the files listed", name);
        return false;
    } catch (const std::exception& e) {
        // Whatever fails here (std::bad_alloc included) costs only the
        // excerpt: the package whole is still there to fetch.
        TW_LOG(Poco::Message::PRIO_INFORMATION, "Fetching %s whole: %s", name, tw::util::errorText(e));
    }
    unpack.discard();
    return false;
}

bool HttpSoftwareUpdater::downloadExcerpt(const UpdateEntry& entry, const ListedFiles& files,
                                          const std::string& excerptPath)
{
    const std::string& name = entry.getPackageName();
    const auto packageSize = static_cast<Poco::UInt64>(std::max(entry.getSize(), 0));
    if (!mayFetchApart(entry))
        return false;
    try {
        // An excerpt is small: a try that fails starts it again.
        retryFor(name).run([&] {
            RangeRequests host(updateFolderUrl + name, packageSize, connectionWatch(), &retryCancel);
            ExcerptFetch(host, packageSize, transport(), *this).write(files, excerptPath);
        });
        return true;
    } catch (const std::exception& e) {
        // Whatever fails here (std::bad_alloc included) costs only the
        // excerpt: the package whole is still there to fetch.
        TW_LOG(Poco::Message::PRIO_INFORMATION, "Fetching %s whole: %s", name, tw::util::errorText(e));
    }
    tw::util::FileUtils::removeLeftover(excerptPath);
    return false;
}

FetchTransport HttpSoftwareUpdater::transport()
{
    FetchTransport transport;
    transport.watch = connectionWatch();
    transport.cancel = &retryCancel;
    transport.copy = [this](std::istream& body, std::ostream& out, tw::util::DownloaderCallback& progress) {
        startDownloader(body, out, progress)->run();
    };
    return transport;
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
