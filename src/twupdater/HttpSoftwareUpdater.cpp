#include "HttpSoftwareUpdater.h"

#include "BufferedFileOutputStream.h"
#include "BuildSettings.h"
#include "DriveSpace.h"
#include "FileDigests.h"
#include "FileUtils.h"
#include "GetRequest.h"
#include "Logging.h"
#include "PackageExcerpt.h"
#include "PublishedCatalogue.h"
#include "SeenRelease.h"
#include "Sha256.h"
#include "SinkStream.h"
#include "TidewellDirectory.h"
#include "WholeBody.h"

#include <Poco/File.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SecureStreamSocketImpl.h>
#include <Poco/URI.h>

#include <algorithm>


namespace tw::updater {

namespace {

/// Holds what it is given in bytes, at most limit of them.
tw::util::SinkStream memorySink(std::string& bytes, Poco::UInt64 limit)
{
    return tw::util::SinkStream([&bytes, limit](const char* piece, std::size_t size) {
        if (bytes.size() + size > limit)
            throw RangesNotServedException("More bytes than the range asked for");
        bytes.append(piece, size);
    });
}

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

/// Bytes the folder served that its signature does not vouch for.
void expectSigned(const std::string& what, const std::string& bytes, const SignedFile& signedFile)
{
    if (sha256Of(bytes) != signedFile.sha256 || static_cast<Poco::Int64>(bytes.size()) != signedFile.size)
        throw SignatureException("The " + what + " differs from the one signed");
}

} // namespace

/// Passes a package's chunks on as progress and tells the retry how far the
/// file came. The bar counts the package's bytes on the drive: a try that
/// continues kept bytes starts where they end (bytes kept by an earlier
/// run count at once), and one that starts over takes back what it had.
class HttpSoftwareUpdater::PackageProgress : public tw::util::DownloaderCallback
{
public:
    PackageProgress(tw::util::DownloaderCallback& progress, tw::util::TransientRetry& retry)
        : progress(progress), retry(retry)
    {
    }

    /// Before a try's first byte: the file holds kept bytes.
    void startAt(Poco::Int64 kept)
    {
        if (kept != onDrive)
            progress.onBytesDownloaded(static_cast<int>(kept - onDrive));
        onDrive = kept;
        received = 0;
    }

    void onBytesDownloaded(int bytes) override
    {
        onDrive += bytes;
        received += bytes;
        progress.onBytesDownloaded(bytes);
        retry.reached(onDrive);
    }

    /// The bytes of the try so far.
    Poco::Int64 tryBytes() const { return received; }

private:
    tw::util::DownloaderCallback& progress;
    tw::util::TransientRetry& retry;
    Poco::Int64 onDrive = 0;
    Poco::Int64 received = 0;
};

HttpSoftwareUpdater::HttpSoftwareUpdater()
    : HttpSoftwareUpdater(tw::util::TidewellDirectory::getTidewellDir(), tw::util::BuildSettings::updateFolderUrl(),
                          tw::util::BuildSettings::updatePublicKeys())
{
}

HttpSoftwareUpdater::HttpSoftwareUpdater(const std::string& tidewellDir, const std::string& updateFolderUrl,
                                         std::vector<std::string> publicKeys)
    : SoftwareUpdater(tidewellDir), updateFolderUrl(updateFolderUrl), publicKeys(std::move(publicKeys))
{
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

std::unique_ptr<UpdateInfo> HttpSoftwareUpdater::readUpdateInfo(const std::string& fileName)
{
    try {
        signedRelease.reset();
        const PublishedCatalogue published = fetchPublishedCatalogue(
            updateFolderUrl, fileName, connectionWatch(), isSigned(),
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

std::string HttpSoftwareUpdater::downloadPackage(const std::string& packageName, const std::string& destinationPath)
{
    const SignedFile* vouched = signedPackage(packageName);
    if (isSigned() && !vouched) {
        TW_LOG(Poco::Message::PRIO_WARNING, "Package %s is not signed", packageName);
        return "";
    }
    continued = false;
    try {
        KeptDownload kept(destinationPath);
        std::string md5;
        tw::util::TransientRetry retry = retryFor(packageName);
        PackageProgress progress(*this, retry);
        retry.run([&] { md5 = downloadOnce(packageName, kept, vouched, progress); });
        return md5;
    } catch (const Poco::Exception& e) {
        TW_LOG(Poco::Message::PRIO_DEBUG, "Exception in downloadPackage: %s", e.displayText());
    }
    return "";
}

std::string HttpSoftwareUpdater::downloadOnce(const std::string& packageName, KeptDownload& kept,
                                              const SignedFile* vouched, PackageProgress& progress)
{
    std::optional<std::string> md5 = continueDownload(packageName, kept, vouched, progress);
    // The host would not continue the kept bytes, which are gone now: the
    // package comes whole.
    if (!md5 && !isCancelled())
        md5 = continueDownload(packageName, kept, vouched, progress);
    return md5.value_or("");
}

/// One request for what of the package is not kept yet: the rest of the
/// kept bytes, or the whole. Nothing when the host would not continue the
/// kept bytes; they are discarded then. Throws the transient failures of
/// the transport, a host that asks to be asked again, and a body that
/// ended early, whose bytes stay kept for the next try.
std::optional<std::string> HttpSoftwareUpdater::continueDownload(const std::string& packageName, KeptDownload& kept,
                                                                 const SignedFile* vouched, PackageProgress& progress)
{
    using Poco::Net::HTTPResponse;
    const Poco::UInt64 keptBytes = kept.keptBytes();
    Poco::Net::NameValueCollection headers;
    if (keptBytes > 0) {
        headers.set("Range", "bytes=" + std::to_string(keptBytes) + "-");
        headers.set("If-Range", kept.validators().ifRange());
    }
    auto session = tw::util::sendGetRequest(Poco::URI(updateFolderUrl + packageName), headers);
    const SessionWatch watch = connectionWatch();
    const WatchedSession watched(watch, session);
    HTTPResponse response;
    std::istream& body = session->receiveResponse(response);
    tw::util::throwIfHostBusy(response, packageName);

    auto opening = tw::util::BufferedFileOutputStream::Opening::Replace;
    std::optional<Poco::UInt64> total;
    if (keptBytes > 0 && response.getStatus() == HTTPResponse::HTTP_PARTIAL_CONTENT) {
        const auto rest = ContentRange::parse(response.get("Content-Range", ""));
        if (!rest || rest->range.first != keptBytes || rest->range.last + 1 != rest->total) {
            kept.discard();
            return std::nullopt;
        }
        TW_LOG(Poco::Message::PRIO_INFORMATION, "Continuing %s after the %s bytes kept", packageName,
               std::to_string(keptBytes));
        opening = tw::util::BufferedFileOutputStream::Opening::Continue;
        total = rest->total;
        continued = true;
        progress.startAt(static_cast<Poco::Int64>(keptBytes));
    } else if (response.getStatus() == HTTPResponse::HTTP_OK) {
        // No kept bytes, a host that serves no ranges, or another version
        // of the file than the kept bytes came from.
        kept.startOver(Validators::of(response));
        progress.startAt(0);
        if (response.hasContentLength())
            total = static_cast<Poco::UInt64>(response.getContentLength64());
    } else if (keptBytes > 0 && response.getStatus() == HTTPResponse::HTTP_REQUESTED_RANGE_NOT_SATISFIABLE) {
        // More bytes kept than the file has.
        kept.discard();
        return std::nullopt;
    } else {
        throw Poco::Net::HTTPException("Unexpected answer for " + packageName,
                                       "HTTP " + std::to_string(response.getStatus()) + " " + response.getReason());
    }

    // The downloader writes 4096 bytes at a time; the file takes them in
    // large blocks, which keeps the system calls off the transfer's path,
    // and hashes them on the way.
    tw::util::BufferedFileOutputStream file(kept.partPath(), opening);
    if (vouched)
        file.alsoSha256();
    startDownloader(body, file, progress)->run();
    file.close();
    if (file.bad() && file.driveFull())
        throw tw::util::DriveFullException(kept.partPath());
    if (file.bad())
        throw Poco::WriteFileException(kept.partPath());
    if (isCancelled())
        return "";
    // A reset, a stall or a close before the announced length ended the
    // copy: the bytes that came stay kept, and another try asks for the rest.
    tw::util::requireBodyDelivered(*session, response, progress.tryBytes());
    const Poco::Int64 received = sizeOf(kept.partPath());
    if (total && received != static_cast<Poco::Int64>(*total))
        throw Poco::IOException("The download of " + packageName + " does not have its length",
                                std::to_string(received) + " of " + std::to_string(*total) + " bytes");
    kept.complete();
    // The MD5 is the catalogue's, which the host can change at will; a
    // signed folder's package must be the one its signature names.
    if (vouched && (file.sha256() != vouched->sha256 || received != vouched->size)) {
        TW_LOG(Poco::Message::PRIO_WARNING, "Package %s differs from the one signed", packageName);
        return "";
    }
    return file.md5();
}

bool HttpSoftwareUpdater::downloadExcerpt(const UpdateEntry& entry, const ListedFiles& files,
                                          const std::string& excerptPath)
{
    const std::string& name = entry.getPackageName();
    const auto packageSize = static_cast<Poco::UInt64>(std::max(entry.getSize(), 0));
    const SignedFile* vouched = signedPackage(name);
    if (isSigned() && (!vouched || vouched->size != entry.getSize()))
        return false;
    try {
        // An excerpt is small: a try that fails starts it again.
        retryFor(name).run([&] { writeExcerpt(name, packageSize, files, excerptPath); });
        return true;
    } catch (const Poco::Exception& e) {
        TW_LOG(Poco::Message::PRIO_INFORMATION, "Fetching %s whole: %s", name, e.displayText());
    }
    try {
        tw::util::FileUtils::removeIfExists(excerptPath);
    } catch (const Poco::Exception& e) {
        TW_LOG(Poco::Message::PRIO_WARNING, "Cannot remove %s: %s", excerptPath, e.displayText());
    }
    return false;
}

/// Throws Poco::DataFormatException when the files lacking take more than
/// half of the package.
void HttpSoftwareUpdater::writeExcerpt(const std::string& packageName, Poco::UInt64 packageSize,
                                       const ListedFiles& files, const std::string& excerptPath)
{
    RangeRequests host(updateFolderUrl + packageName, packageSize, connectionWatch());
    const PackageExcerpt excerpt(readCentralDirectory(host), files);
    if (excerpt.bytesToFetch() > packageSize / 2)
        throw Poco::DataFormatException("The files lacking take " + std::to_string(excerpt.bytesToFetch()) +
                                        " of its " + std::to_string(packageSize) + " bytes");
    PackageExcerpt::Writer writer(excerpt, excerptPath);
    tw::util::SinkStream out([&writer](const char* bytes, std::size_t size) { writer.write(bytes, size); });
    for (const ByteRange& range : excerpt.ranges())
        copyRange(host, range, out);
    writer.finish();
}

/// The end of the package, and the start of its directory where the end
/// does not reach it.
CentralDirectory HttpSoftwareUpdater::readCentralDirectory(RangeRequests& host)
{
    const Poco::UInt64 size = host.fileSize();
    const Poco::UInt64 tailSize = std::min(size, CentralDirectory::TAIL_BYTES);
    if (tailSize == 0)
        throw Poco::DataFormatException("The package is empty");
    Poco::UInt64 start = size - tailSize;
    std::string bytes = fetchEnd(host, tailSize);
    const CentralDirectory::Location where = CentralDirectory::locate(bytes, size);
    if (where.offset < start) {
        // A directory this long costs more than fetching the package whole.
        if (start - where.offset > size / 2)
            throw Poco::DataFormatException("The package's directory is too long to fetch apart");
        bytes = fetchRange(host, {where.offset, start - 1}) + bytes;
        start = where.offset;
    }
    return CentralDirectory::read(bytes.substr(static_cast<std::size_t>(where.offset - start),
                                               static_cast<std::size_t>(where.size)),
                                  where);
}

std::string HttpSoftwareUpdater::fetchRange(RangeRequests& host, const ByteRange& range)
{
    std::string bytes;
    tw::util::SinkStream out = memorySink(bytes, range.size());
    host.request(range, [&](std::istream& body) { copyBody(body, range.size(), out); });
    return bytes;
}

std::string HttpSoftwareUpdater::fetchEnd(RangeRequests& host, Poco::UInt64 count)
{
    std::string bytes;
    tw::util::SinkStream out = memorySink(bytes, count);
    host.requestEnd(count, [&](std::istream& body) { copyBody(body, count, out); });
    return bytes;
}

void HttpSoftwareUpdater::copyRange(RangeRequests& host, const ByteRange& range, tw::util::SinkStream& out)
{
    host.request(range, [&](std::istream& body) { copyBody(body, range.size(), out); });
}

/// Every byte of the body, or an error: a body cut short, a cancel.
void HttpSoftwareUpdater::copyBody(std::istream& body, Poco::UInt64 size, tw::util::SinkStream& out)
{
    const std::size_t before = out.count();
    startDownloader(body, out, *this)->run();
    out.rethrowFailure();
    if (out.count() - before != size)
        throw Poco::IOException("A range of the package was cut off");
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
