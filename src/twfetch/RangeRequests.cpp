/*
 * Asks a host for single byte ranges of one file and hands each body to a reader only once the
 * answer's head has passed every check. request and requestEnd both go through send, which makes
 * the HTTP request, and take, which judges the answer. The state they share is first, the
 * validators of the first accepted answer: while it is unset, send starts from url and follows
 * redirects; once set, send goes straight to fileUri with If-Range.
 */
#include "RangeRequests.h"

#include <algorithm>

#include "FollowedRequest.h"
#include "GetRequest.h"
#include "TransientRetry.h"

#include <Poco/NumberParser.h>
#include <Poco/URI.h>

#include <cctype>
#include <typeinfo>

namespace tw::updater {

POCO_IMPLEMENT_EXCEPTION(RangesNotServedException, Poco::IOException, "Byte ranges not served as asked")

namespace {

/// Only digits, and a value that fits.
std::optional<Poco::UInt64> number(const std::string& text)
{
    // Nineteen digits stay below the 64-bit limit of 18446744073709551615, so the parse cannot
    // overflow; a longer text is refused even if leading zeros make its value small.
    if (text.empty() || text.size() > 19)
        return std::nullopt;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
    }
    return Poco::NumberParser::parseUnsigned64(text);
}

} // namespace

std::optional<ContentRange> ContentRange::parse(const std::string& header)
{
    const std::string unit = "bytes ";
    if (header.compare(0, unit.size(), unit) != 0)
        return std::nullopt;
    const std::size_t dash = header.find('-', unit.size());
    const std::size_t slash = header.find('/', unit.size());
    if (dash == std::string::npos || slash == std::string::npos || dash > slash)
        return std::nullopt;
    const auto first = number(header.substr(unit.size(), dash - unit.size()));
    const auto last = number(header.substr(dash + 1, slash - dash - 1));
    const auto total = number(header.substr(slash + 1));
    // An unknown total, "*", fails as a number. Both ends are inclusive, so last must stay below
    // total.
    if (!first || !last || !total || *first > *last || *last >= *total)
        return std::nullopt;
    return ContentRange{{*first, *last}, *total};
}

Validators Validators::of(const Poco::Net::HTTPResponse& response)
{
    return {response.get("ETag", ""), response.get("Last-Modified", "")};
}

namespace {

/// Kept validators are read back from the drive: a control character
/// (a line break above all) would add headers of its own to the request.
bool isHeaderValue(const std::string& value)
{
    return std::none_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

} // namespace

std::string Validators::ifRange() const
{
    // A weak ETag ("W/...") never matches in If-Range: the host would
    // answer every range with the whole file.
    const std::string chosen = !etag.empty() && etag.compare(0, 2, "W/") != 0 ? etag : lastModified;
    // An empty result also tells take that a first answer has no usable validator.
    return isHeaderValue(chosen) ? chosen : "";
}

RangeRequests::RangeRequests(std::string url, Poco::UInt64 fileSize, SessionWatch watch,
                             const tw::util::CancellableWait* cancel)
    : url(std::move(url)), fileUri(this->url), size(fileSize), watch(std::move(watch)), cancel(cancel)
{
}

void RangeRequests::request(const ByteRange& range, const BodyReader& read)
{
    send(std::to_string(range.first) + "-" + std::to_string(range.last), range, read);
}

void RangeRequests::requestEnd(Poco::UInt64 count, const BodyReader& read)
{
    // Keeps the subtraction below from wrapping; an empty file has no end to ask for. With size
    // 1000 and count 100 the host is asked for "-100" and must answer with 900-999.
    if (count == 0 || count > size)
        throw Poco::InvalidArgumentException("No such end of the file");
    send("-" + std::to_string(count), {size - count, size - 1}, read);
}

void RangeRequests::send(const std::string& asked, const ByteRange& range, const BodyReader& read)
{
    Poco::Net::NameValueCollection headers;
    headers.set("Range", "bytes=" + asked);
    if (!first) {
        // Only the first request follows redirects; the others ask where it
        // led, so that every range comes from the one file its validators tell.
        tw::util::FollowedRequest request(Poco::URI(url), headers, watch, cancel);
        // Set before the answer is checked, but used only once first is set: after a refused first
        // answer the next request starts from url again.
        fileUri = request.finalUri();
        take(request.response(), request.body(), range, read);
        return;
    }
    headers.set("If-Range", first->ifRange());
    auto session = tw::util::sendGetRequest(fileUri, headers, cancel);
    // Lasts until read has returned, since the body is still being received from this session
    // inside take.
    const WatchedSession watched(watch, session);
    Poco::Net::HTTPResponse response;
    std::istream& body = session->receiveResponse(response);
    if (tw::util::FollowedRequest::isRedirect(response.getStatus()))
        throw RangesNotServedException("The file moved between two ranges", response.get("Location", ""));
    take(response, body, range, read);
}

void RangeRequests::take(const Poco::Net::HTTPResponse& response, std::istream& body, const ByteRange& range,
                         const BodyReader& read)
{
    // Comes before the status checks, so what it throws takes precedence over
    // RangesNotServedException.
    tw::util::throwIfHostBusy(response, url);
    // After the first answer a 200 means that If-Range no longer matched; before it, that the host
    // ignored Range.
    if (response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK)
        throw RangesNotServedException(first ? "The file was replaced on the host" : "The host serves no ranges");
    if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT)
        throw RangesNotServedException("The answer to a range request", "HTTP " + std::to_string(response.getStatus()));
    const auto sent = ContentRange::parse(response.get("Content-Range", ""));
    if (!sent || !(sent->range == range) || sent->total != size)
        throw RangesNotServedException("Another range than asked for", response.get("Content-Range", "none"));
    const Validators validators = Validators::of(response);
    if (!first) {
        // Only validators that can be sent in If-Range are kept, as every later request depends on
        // them.
        if (!validators.ifRange().empty())
            first = validators;
    }
    if (!first || !(validators == *first))
        throw RangesNotServedException(first ? "The file's validators changed between requests"
                                             : "The file's version cannot be told");
    // first is already set here, so a read that throws still leaves the next request bound to this
    // version of the file.
    read(body);
}

} // namespace tw::updater
