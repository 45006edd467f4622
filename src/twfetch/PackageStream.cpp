#include "PackageStream.h"

#include "FollowedRequest.h"
#include "Logging.h"
#include "SinkStream.h"
#include "TransientRetry.h"
#include "WholeBody.h"

#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/URI.h>

namespace tw::updater {

namespace {

/// The validators as one text that the unpacking's record keeps; a header
/// value holds no line break.
std::string sourceOf(const Validators& validators)
{
    return validators.ifRange().empty() ? "" : validators.etag + "\n" + validators.lastModified;
}

Validators validatorsOf(const std::string& source)
{
    const std::size_t split = source.find('\n');
    if (split == std::string::npos)
        return {};
    return {source.substr(0, split), source.substr(split + 1)};
}

Poco::DataFormatException tooLong(const std::string& packageName, Poco::UInt64 size)
{
    return Poco::DataFormatException("The host sends more of " + packageName + " than the catalogue's size",
                                     "at most " + std::to_string(size));
}

} // namespace

PackageStream::PackageStream(std::string packageName, std::string url, StreamedUnpack& unpack,
                             FetchTransport transport)
    : packageName(std::move(packageName)), url(std::move(url)), unpack(unpack), transport(std::move(transport))
{
}

PackageStream::Outcome PackageStream::tryOnce(PackageProgress& progress)
{
    std::optional<Outcome> outcome = streamFrom(progress);
    // The host would not continue the kept entries, which are gone now:
    // the package comes from its first byte.
    if (!outcome && !transport.cancelled())
        outcome = streamFrom(progress);
    return outcome.value_or(Outcome::Cancelled);
}

std::optional<PackageStream::Outcome> PackageStream::streamFrom(PackageProgress& progress)
{
    using Poco::Net::HTTPResponse;
    const Poco::UInt64 size = unpack.size();
    Poco::UInt64 kept = unpack.takeUp();
    const std::string ifRange = validatorsOf(unpack.keptSource()).ifRange();
    // Without what tells the file they came from, kept entries could be
    // continued with the bytes of another.
    if (kept > 0 && ifRange.empty()) {
        unpack.discard();
        kept = 0;
    }
    Poco::Net::NameValueCollection headers;
    if (kept > 0) {
        headers.set("Range", "bytes=" + std::to_string(kept) + "-");
        headers.set("If-Range", ifRange);
    }
    tw::util::FollowedRequest request(Poco::URI(url), headers, transport.watch, transport.cancel);
    url = request.finalUri().toString();
    const HTTPResponse& response = request.response();
    tw::util::throwIfHostBusy(response, packageName);

    Poco::UInt64 start = 0;
    if (kept > 0 && response.getStatus() == HTTPResponse::HTTP_PARTIAL_CONTENT) {
        const auto rest = ContentRange::parse(response.get("Content-Range", ""));
        if (!rest || rest->range.first != kept || rest->range.last + 1 != rest->total || rest->total != size) {
            unpack.discard();
            return std::nullopt;
        }
        TW_LOG(Poco::Message::PRIO_INFORMATION, "Continuing %s after the %s bytes unpacked", packageName,
               std::to_string(kept));
        start = kept;
        tookUp = true;
    } else if (response.getStatus() == HTTPResponse::HTTP_OK) {
        // A file of another size is no package the catalogue names; the
        // whole download tells what it is, as it did before streaming.
        if (response.hasContentLength() && static_cast<Poco::UInt64>(response.getContentLength64()) != size) {
            unpack.discard();
            throw tw::zip::NotStreamableException("The host's " + packageName + " is not the catalogue's size");
        }
        unpack.startOver(sourceOf(Validators::of(response)));
    } else if (kept > 0 && response.getStatus() == HTTPResponse::HTTP_REQUESTED_RANGE_NOT_SATISFIABLE) {
        unpack.discard();
        return std::nullopt;
    } else {
        throw Poco::Net::HTTPException("Unexpected answer for " + packageName,
                                       "HTTP " + std::to_string(response.getStatus()) + " " + response.getReason());
    }
    progress.startAt(static_cast<Poco::Int64>(start));

    bool overran = false;
    Poco::UInt64 received = 0;
    tw::util::SinkStream sink([&](const char* bytes, std::size_t count) {
        if (count > size - start - received) {
            overran = true;
            throw tooLong(packageName, size);
        }
        unpack.write(bytes, count);
        received += count;
    });
    try {
        // The downloader's thread is this one: each chunk is unpacked
        // before the next is read.
        transport.copy(request.body(), sink, progress);
        sink.rethrowFailure();
        if (overran)
            throw tooLong(packageName, size);
        if (transport.cancelled()) {
            unpack.keep();
            return Outcome::Cancelled;
        }
        // A reset, a stall or a close before the end: the entries that came
        // stay kept, and another try asks for the rest.
        tw::util::requireBodyDelivered(request.session(), response, progress.tryBytes());
        if (start + received != size)
            throw Poco::IOException("The download of " + packageName + " does not have its length",
                                    std::to_string(start + received) + " of " + std::to_string(size) + " bytes");
    } catch (const tw::zip::NotStreamableException&) {
        throw;
    } catch (const Poco::DataFormatException&) {
        // Another try would bring the same bytes.
        unpack.discard();
        throw;
    } catch (...) {
        unpack.keep();
        throw;
    }
    switch (unpack.complete()) {
    case StreamedUnpack::Outcome::Verified:
        return Outcome::Verified;
    case StreamedUnpack::Outcome::Refused:
        return Outcome::Refused;
    case StreamedUnpack::Outcome::NotThePackage:
        break;
    }
    return Outcome::Failed;
}

} // namespace tw::updater
