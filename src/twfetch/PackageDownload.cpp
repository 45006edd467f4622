#include "PackageDownload.h"

#include "BufferedFileOutputStream.h"
#include "DriveSpace.h"
#include "FollowedRequest.h"
#include "Logging.h"
#include "SinkStream.h"
#include "TransientRetry.h"
#include "WholeBody.h"

#include <Poco/File.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/URI.h>

namespace tw::updater {

namespace {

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
        if (!file.write(bytes, static_cast<std::streamsize>(size))) {
            if (file.driveFull())
                throw tw::util::DriveFullException(path);
            throw Poco::WriteFileException("cannot write", path);
        }
        written += size;
    });
}

/// A body too long is no transient failure: another try would bring it again.
Poco::DataFormatException tooLong(const std::string& packageName, const std::string& sent, Poco::UInt64 largest)
{
    return Poco::DataFormatException("The host sends more of " + packageName + " than the catalogue's size",
                                     sent + " bytes, at most " + std::to_string(largest));
}

} // namespace

PackageProgress::PackageProgress(tw::util::DownloaderCallback& progress, tw::util::TransientRetry& retry)
    : progress(progress), retry(retry)
{
}

void PackageProgress::startAt(Poco::Int64 kept)
{
    if (kept != onDrive)
        progress.onBytesDownloaded(static_cast<int>(kept - onDrive));
    onDrive = kept;
    received = 0;
}

void PackageProgress::onBytesDownloaded(int bytes)
{
    onDrive += bytes;
    received += bytes;
    progress.onBytesDownloaded(bytes);
    retry.reached(onDrive);
}

PackageDownload::PackageDownload(std::string packageName, std::string url, KeptDownload& kept,
                                 const SignedFile* vouched, FetchTransport transport)
    : packageName(std::move(packageName)), url(std::move(url)), kept(kept), vouched(vouched),
      transport(std::move(transport))
{
}

std::string PackageDownload::tryOnce(PackageProgress& progress)
{
    std::optional<std::string> md5 = continueDownload(progress);
    // The host would not continue the kept bytes, which are gone now: the
    // package comes whole.
    if (!md5 && !transport.cancelled())
        md5 = continueDownload(progress);
    return md5.value_or("");
}

/// One request for what of the package is not kept yet: the rest of the
/// kept bytes, or the whole. Nothing when the host would not continue the
/// kept bytes; they are discarded then.
std::optional<std::string> PackageDownload::continueDownload(PackageProgress& progress)
{
    using Poco::Net::HTTPResponse;
    const Poco::UInt64 keptBytes = kept.keptBytes();
    Poco::Net::NameValueCollection headers;
    if (keptBytes > 0) {
        headers.set("Range", "bytes=" + std::to_string(keptBytes) + "-");
        headers.set("If-Range", kept.validators().ifRange());
    }
    tw::util::FollowedRequest request(Poco::URI(url), headers, transport.watch, transport.cancel);
    url = request.finalUri().toString();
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
    transport.copy(body, capped, progress);
    file.close();
    if (overran) {
        kept.discard();
        throw tooLong(packageName, "more than " + std::to_string(kept.packageSize()), kept.packageSize());
    }
    capped.rethrowFailure();
    if (file.bad() && file.driveFull())
        throw tw::util::DriveFullException(kept.partPath());
    if (file.bad())
        throw Poco::WriteFileException(kept.partPath());
    if (transport.cancelled())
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

} // namespace tw::updater
