#pragma once

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

namespace tw::test {

/// An address on 127.0.0.1 where a connection never completes: its
/// listener's queue is full, and the system drops every further SYN, as a
/// network that black-holes a family does.
class BlackHole
{
public:
    BlackHole();

    Poco::Net::SocketAddress address() const { return listening.address(); }

private:
    Poco::Net::ServerSocket listening;
    Poco::Net::StreamSocket filler;
};

} // namespace tw::test
