/*
 * Fills a backlog of 0 with one connection nobody accepts.
 */
#include "BlackHole.h"

namespace tw::test {

BlackHole::BlackHole() : listening(Poco::Net::SocketAddress("127.0.0.1", 0), 0)
{
    filler.connect(listening.address(), Poco::Timespan(1, 0));
}

} // namespace tw::test
