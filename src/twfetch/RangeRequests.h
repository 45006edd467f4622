#pragma once

#include "ByteRange.h"
#include "PublishedCatalogue.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/SharedPtr.h>
#include <Poco/URI.h>

#include <functional>
#include <istream>
#include <optional>
#include <string>

namespace tw::updater {

/// The host did not serve a byte range as asked: it sent the whole file, a
/// range other than the one asked for, or another version of the file.
POCO_DECLARE_EXCEPTION(, RangesNotServedException, Poco::IOException)

/// What tells one version of a file on the host from another.
struct Validators
{
    std::string etag;
    std::string lastModified;

    /// Those the answer carries; empty fields where it has none.
    static Validators of(const Poco::Net::HTTPResponse& response);

    bool any() const { return !etag.empty() || !lastModified.empty(); }
    /// For If-Range: the ETag when it is a strong one, which a host compares
    /// byte for byte, else the date; "" when that holds a control character,
    /// which no header value may.
    std::string ifRange() const;

    bool operator==(const Validators& other) const
    {
        return etag == other.etag && lastModified == other.lastModified;
    }
};

/// Byte ranges of one file of the update folder, one range per request:
/// S3 and several CDNs answer a request for several ranges with the whole
/// file. Every answer is held to what was asked: a 206 whose Content-Range
/// names exactly the bytes asked for of a file of the size expected, with
/// the validators of the first answer. Each request after the first
/// carries those in If-Range, so a file replaced meanwhile comes back as a
/// 200 and is noticed before any of its bytes are taken. The first request
/// follows redirects; the later ones go where it led, and a redirect met
/// there is a range not served.
class RangeRequests
{
public:
    /// url: the file; fileSize: the size it must have; watch: told of each
    /// request's session, as fetchPublishedCatalogue tells it; cancel, when
    /// given, ends a request in any of its steps (sendGetRequest).
    RangeRequests(std::string url, Poco::UInt64 fileSize, SessionWatch watch,
                  const tw::util::CancellableWait* cancel = nullptr);

    /// Reads an answer's body, which should hold the range's bytes.
    using BodyReader = std::function<void(std::istream& body)>;

    /// Sends the request for range, checks its answer's head and hands the
    /// body to read, while the watch knows the session; read checks that
    /// all range.size() bytes came. Throws RangesNotServedException for an
    /// answer that is not the range asked for (a first answer without
    /// validators included: nothing could tell a replaced file), and the
    /// network's and TLS check's Poco::Exception.
    void request(const ByteRange& range, const BodyReader& read);

    /// The same for the file's last count bytes (at most its size), asked
    /// for as a suffix ("bytes=-count"), as a reader of the end of a file
    /// asks for it.
    void requestEnd(Poco::UInt64 count, const BodyReader& read);

    Poco::UInt64 fileSize() const { return size; }

private:
    void send(const std::string& asked, const ByteRange& range, const BodyReader& read);
    void take(const Poco::Net::HTTPResponse& response, std::istream& body, const ByteRange& range,
              const BodyReader& read);

    std::string url;
    /// Where the first answer came from.
    Poco::URI fileUri;
    Poco::UInt64 size;
    SessionWatch watch;
    const tw::util::CancellableWait* cancel;
    std::optional<Validators> first;
};

} // namespace tw::updater
