#include "HttpSoftwareUpdater.h"

#include "BufferedFileOutputStream.h"
#include "BuildSettings.h"
#include "FileDigests.h"
#include "FileUtils.h"
#include "FollowedRequest.h"
#include "GetRequest.h"
#include "Logging.h"
#include "PackageExcerpt.h"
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

using tw::zip::CentralDirectory;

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

/// Writes to file at most room bytes; one more sets overran and fails the
/// stream, which ends the copy.
tw::util::SinkStream cappedSink(tw::util::BufferedFileOutputStream& file, Poco::UInt64 room, bool& overran,
                                const std::string& path)
{
    return tw::util::SinkStream([&file, room, &overran, path, written = Poco::UInt64(0)](const char* bytes,
                                                                                       std::size_t size) mutable {
        if (size > room - written) {
            overran = true;
            throw Poco::DataFormatException("More bytes than the package has", path);
        }
        if (!file.write(bytes, static_cast<std::streamsize>(size)))
            throw Poco::WriteFileException("cannot write", path);
        written += size;
    });
}

/// A body too long is no transient failure: another try would bring it again.
Poco::DataFormatException tooLong(const std::string& packageName, const std::string& sent, Poco::UInt64 largest)
{
    return Poco::DataFormatException("The host sends more of " + packageName + " than the catalogue's size",
                                     sent + " bytes, at most " + std::to_string(largest));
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
        std::string md5;
        std::string packageUrl = updateFolderUrl + packageName;
        tw::util::TransientRetry retry = retryFor(packageName);
        PackageProgress progress(*this, retry);
        retry.run([&] { md5 = downloadOnce(packageName, packageUrl, kept, vouched, progress); });
        return md5;
    } catch (const Poco::Exception& e) {
        TW_LOG(Poco::Message::PRIO_DEBUG, "Exception in downloadPackage: %s", e.displayText());
    }
    return "";
}

std::string HttpSoftwareUpdater::downloadOnce(const std::string& packageName, std::string& packageUrl,
                                              KeptDownload& kept, const SignedFile* vouched, PackageProgress& progress)
{
    std::optional<std::string> md5 = continueDownload(packageName, packageUrl, kept, vouched, progress);
    // The host would not continue the kept bytes, which are gone now: the
    // package comes whole.
    if (!md5 && !isCancelled())
        md5 = continueDownload(packageName, packageUrl, kept, vouched, progress);
    return md5.value_or("");
}

/// One request for what of the package is not kept yet: the rest of the
/// kept bytes, or the whole. Nothing when the host would not continue the
/// kept bytes; they are discarded then. Throws the transient failures of
/// the transport, a host that asks to be asked again, and a body that
/// ended early, whose bytes stay kept for the next try. packageUrl becomes
/// where the answer came from, after its redirects: the next try asks there.
std::optional<std::string> HttpSoftwareUpdater::continueDownload(const std::string& packageName,
                                                                 std::string& packageUrl, KeptDownload& kept,
                                                                 const SignedFile* vouched, PackageProgress& progress)
{
    using Poco::Net::HTTPResponse;
    const Poco::UInt64 keptBytes = kept.keptBytes();
    Poco::Net::NameValueCollection headers;
    if (keptBytes > 0) {
        headers.set("Range", "bytes=" + std::to_string(keptBytes) + "-");
        headers.set("If-Range", kept.validators().ifRange());
    }
    tw::util::FollowedRequest request(Poco::URI(packageUrl), headers, connectionWatch(), &retryCancel);
    packageUrl = request.finalUri().toString();
    const HTTPResponse& response = request.response();
    std::istream& body = request.body();
    tw::util::throwIfHostBusy(response, packageName);

    auto opening = tw::util::BufferedFileOutputStream::Opening::Replace;
    std::optional<Poco::UInt64> total;
    if (keptBytes > 0 && response.getStatus() == HTTPResponse::HTTP_PARTIAL_CONTENT) {
        const auto rest = ContentRange::parse(response.get("Content-Range", ""));
        if (!rest || rest->range.first != keptBytes || rest->range.last + 1 != rest->total) {
            kept.discard();
            return std::nullopt;
        }
        if (rest->total > kept.packageSize()) {
            kept.discard();
            throw tooLong(packageName, std::to_string(rest->total), kept.packageSize());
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
        if (total && *total > kept.packageSize()) {
            kept.discard();
            throw tooLong(packageName, std::to_string(*total), kept.packageSize());
        }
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
    // A body without a length, or longer than it said, is cut where the
    // package ends: the host never decides how much lands on the drive.
    const bool continuing = opening == tw::util::BufferedFileOutputStream::Opening::Continue;
    const Poco::UInt64 room = kept.packageSize() - (continuing ? keptBytes : 0);
    bool overran = false;
    tw::util::SinkStream capped = cappedSink(file, room, overran, kept.partPath());
    startDownloader(body, capped, progress)->run();
    file.close();
    if (overran) {
        kept.discard();
        throw tooLong(packageName, "more than " + std::to_string(kept.packageSize()), kept.packageSize());
    }
    capped.rethrowFailure();
    if (file.bad())
        throw Poco::WriteFileException(kept.partPath());
    if (isCancelled())
        return "";
    // A reset, a stall or a close before the announced length ended the
    // copy: the bytes that came stay kept, and another try asks for the rest.
    tw::util::requireBodyDelivered(request.session(), response, progress.tryBytes());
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
    } catch (const std::exception& e) {
        // Whatever fails here (std::bad_alloc included) costs only the
        // excerpt: the package whole is still there to fetch.
        TW_LOG(Poco::Message::PRIO_INFORMATION, "Fetching %s whole: %s", name, tw::util::errorText(e));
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
    RangeRequests host(updateFolderUrl + packageName, packageSize, connectionWatch(), &retryCancel);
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

/// The end of the package, and its directory by itself where the end does
/// not hold it: the end record says where the directory lies, and nothing
/// between the two is ever fetched, so a hostile end record costs at most
/// the directory's LONGEST_DIRECTORY bytes.
tw::zip::CentralDirectory HttpSoftwareUpdater::readCentralDirectory(RangeRequests& host)
{
    const Poco::UInt64 size = host.fileSize();
    const Poco::UInt64 tailSize = std::min(size, CentralDirectory::TAIL_BYTES);
    if (tailSize == 0)
        throw Poco::DataFormatException("The package is empty");
    const Poco::UInt64 start = size - tailSize;
    const std::string tail = fetchEnd(host, tailSize);
    const CentralDirectory::Location where = CentralDirectory::locate(tail, size);
    if (where.offset >= start)
        return CentralDirectory::read(
            tail.substr(static_cast<std::size_t>(where.offset - start), static_cast<std::size_t>(where.size)), where);
    // A directory this long costs more than fetching the package whole.
    if (where.size > size / 2)
        throw Poco::DataFormatException("The package's directory is too long to fetch apart");
    if (where.size == 0)
        return CentralDirectory::read("", where);
    return CentralDirectory::read(fetchRange(host, {where.offset, where.offset + where.size - 1}), where);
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
