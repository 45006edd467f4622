/*
 * Tests loopback ports by really binding or connecting to them.
 */
#include "LoopbackPorts.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

namespace tw::test::LoopbackPorts {

unsigned short freePort()
{
    // Port 0 lets the system choose; the probe closes on return, freeing the port.
    Poco::Net::ServerSocket probe(Poco::Net::SocketAddress("127.0.0.1", 0));
    return probe.address().port();
}

bool accepts(unsigned short port, const std::string& address)
{
    try {
        Poco::Net::StreamSocket socket;
        // Waits at most one second.
        socket.connect(Poco::Net::SocketAddress(address, port), Poco::Timespan(1, 0));
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

} // namespace tw::test::LoopbackPorts
