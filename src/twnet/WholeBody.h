#pragma once

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPResponse.h>

#include <cstddef>
#include <istream>
#include <string>

namespace tw::util {

/// A response body read to its end, and whether the answer itself said
/// where that end is.
struct WholeBody
{
    std::string bytes;
    /// True when the body reached its Content-Length, or came in chunks
    /// ended by the last chunk; false when only the connection's close
    /// ended it, which looks the same as a connection cut mid-body.
    bool delimited = false;
};

/// Reads the body of the response just received on session, where body is
/// the stream that receiveResponse returned, holding at most maxBytes of it
/// in memory. Throws Poco::IOException when the body is cut off (shorter
/// than its Content-Length, chunks without the last one, a malformed
/// chunk, a connection that broke or closed in the middle),
/// Poco::TimeoutException when no byte came for the session's receive
/// time-out (a stall), and Poco::RangeException when it is longer than
/// maxBytes.
WholeBody readWholeBody(Poco::Net::HTTPClientSession& session, const Poco::Net::HTTPResponse& response,
                        std::istream& body, std::size_t maxBytes);

/// For a body that the caller copied itself, receivedBytes of it, after
/// the copy ended: rethrows the network's exception that ended it early (a
/// reset, a read that timed out), and throws
/// Poco::Net::ConnectionResetException when the connection ended before the
/// Content-Length the answer announced.
void requireBodyDelivered(Poco::Net::HTTPClientSession& session, const Poco::Net::HTTPResponse& response,
                          Poco::Int64 receivedBytes);

} // namespace tw::util
