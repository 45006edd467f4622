#include "WholeBody.h"

#include "BodyProgress.h"

#include <Poco/Buffer.h>
#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/StreamSocket.h>

#include <algorithm>
#include <vector>

namespace tw::util {

namespace {

const std::size_t RECEIVE_BLOCK = 16 * 1024;
const std::size_t LONGEST_CHUNK_LINE = 4096;
const int MOST_TRAILER_LINES = 64;
/// 15 hex digits stay below 2^60, so no size can overflow.
const std::size_t LONGEST_CHUNK_SIZE = 15;

[[noreturn]] void tooLarge(std::size_t maxBytes)
{
    throw Poco::RangeException("The answer is larger than the tool reads", std::to_string(maxBytes) + " bytes");
}

/// The bytes of the connection after the answer's head: first those the
/// session had already taken in, then the socket's. POCO's own chunked
/// stream ends quietly where the connection does, with or without the
/// last chunk, so chunked bodies are read here instead.
class RawBody
{
public:
    explicit RawBody(Poco::Net::HTTPClientSession& session)
        : socket(session.socket()), progress(dynamic_cast<BodyProgress*>(&session))
    {
        Poco::Buffer<char> buffered(0);
        session.drainBuffer(buffered);
        pending.assign(buffered.begin(), buffered.end());
        tell(pending.size());
    }

    char next()
    {
        if (position == pending.size())
            refill();
        return pending[position++];
    }

    void append(std::string& to, std::size_t count)
    {
        while (count > 0) {
            if (position == pending.size())
                refill();
            const std::size_t taken = std::min(count, pending.size() - position);
            to.append(pending.data() + position, taken);
            position += taken;
            count -= taken;
        }
    }

private:
    void refill()
    {
        pending.resize(RECEIVE_BLOCK);
        const int received = socket.receiveBytes(pending.data(), static_cast<int>(pending.size()));
        if (received <= 0)
            throw Poco::IOException("The answer was cut off before its last chunk");
        pending.resize(static_cast<std::size_t>(received));
        position = 0;
        tell(pending.size());
    }

    /// The session's floor counts only what its own streams read.
    void tell(std::size_t bytes)
    {
        if (progress && bytes > 0)
            progress->bodyBytesReceived(bytes);
    }

    Poco::Net::StreamSocket& socket;
    BodyProgress* progress;
    std::vector<char> pending;
    std::size_t position = 0;
};

std::string chunkLine(RawBody& raw)
{
    std::string line;
    for (char c = raw.next(); c != '\n'; c = raw.next()) {
        if (line.size() == LONGEST_CHUNK_LINE)
            throw Poco::IOException("Malformed chunk", "a line longer than " + std::to_string(LONGEST_CHUNK_LINE));
        line += c;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

std::size_t chunkSize(const std::string& line)
{
    std::string digits = line.substr(0, line.find(';'));
    while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t'))
        digits.pop_back();
    if (digits.empty() || digits.size() > LONGEST_CHUNK_SIZE ||
        digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw Poco::IOException("Malformed chunk", "size line \"" + line + "\"");
    return static_cast<std::size_t>(std::stoull(digits, nullptr, 16));
}

WholeBody readChunked(Poco::Net::HTTPClientSession& session, std::size_t maxBytes)
{
    RawBody raw(session);
    WholeBody body;
    for (std::size_t size = chunkSize(chunkLine(raw)); size > 0; size = chunkSize(chunkLine(raw))) {
        if (size > maxBytes - body.bytes.size())
            tooLarge(maxBytes);
        raw.append(body.bytes, size);
        if (!chunkLine(raw).empty())
            throw Poco::IOException("Malformed chunk", "more bytes than its size");
    }
    int trailerLines = 0;
    while (!chunkLine(raw).empty()) {
        if (++trailerLines > MOST_TRAILER_LINES)
            throw Poco::IOException("Malformed chunk", "endless trailer");
    }
    body.delimited = true;
    return body;
}

/// Everything the stream gives, up to one byte more than maxBytes.
std::string readAtMost(Poco::Net::HTTPClientSession& session, std::istream& in, std::size_t maxBytes)
{
    std::string bytes;
    std::vector<char> block(RECEIVE_BLOCK);
    while (bytes.size() <= maxBytes && in) {
        const std::size_t wanted = std::min(block.size(), maxBytes + 1 - bytes.size());
        in.read(block.data(), static_cast<std::streamsize>(wanted));
        bytes.append(block.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) {
        // The stream keeps no error; the session keeps what ended it.
        const Poco::Exception* failure = session.networkException();
        if (failure && dynamic_cast<const Poco::TimeoutException*>(failure))
            failure->rethrow();
        throw Poco::IOException("The answer could not be read whole", failure ? failure->displayText() : "");
    }
    if (bytes.size() > maxBytes)
        tooLarge(maxBytes);
    return bytes;
}

WholeBody readBody(Poco::Net::HTTPClientSession& session, const Poco::Net::HTTPResponse& response,
                   std::istream& body, std::size_t maxBytes)
{
    if (response.getChunkedTransferEncoding())
        return readChunked(session, maxBytes);
    WholeBody whole;
    if (response.hasContentLength()) {
        const Poco::Int64 length = response.getContentLength64();
        if (length < 0 || static_cast<Poco::UInt64>(length) > maxBytes)
            tooLarge(maxBytes);
        whole.bytes = readAtMost(session, body, maxBytes);
        if (static_cast<Poco::Int64>(whole.bytes.size()) != length)
            throw Poco::IOException("The answer was cut off", std::to_string(whole.bytes.size()) + " of " +
                                                                  std::to_string(length) + " bytes");
        whole.delimited = true;
        return whole;
    }
    whole.bytes = readAtMost(session, body, maxBytes);
    return whole;
}

} // namespace

WholeBody readWholeBody(Poco::Net::HTTPClientSession& session, const Poco::Net::HTTPResponse& response,
                        std::istream& body, std::size_t maxBytes)
{
    try {
        return readBody(session, response, body, maxBytes);
    } catch (const Poco::Net::NetException& e) {
        // A body that the connection ended in the middle, whether it broke
        // or closed, is one that was cut off; only a stall is the
        // network's for now.
        throw Poco::IOException("The answer was cut off", e.displayText());
    }
}

void requireBodyDelivered(Poco::Net::HTTPClientSession& session, const Poco::Net::HTTPResponse& response,
                          Poco::Int64 receivedBytes)
{
    // The body's stream ends quietly where the connection does; the
    // session keeps what ended it.
    if (const Poco::Exception* failure = session.networkException())
        failure->rethrow();
    if (response.hasContentLength() && receivedBytes < response.getContentLength64())
        throw Poco::Net::ConnectionResetException("The connection ended before the whole answer came",
                                                  std::to_string(receivedBytes) + " of " +
                                                      std::to_string(response.getContentLength64()) + " bytes");
}

} // namespace tw::util
