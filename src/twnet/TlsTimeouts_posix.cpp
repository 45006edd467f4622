#include "TlsTimeouts.h"

namespace tw::util::TlsTimeouts {

// Here the socket's time-out ends OpenSSL's read with EAGAIN, which it
// takes for "try again": POCO then polls the socket for as long once more
// before it gives up, so a read waits twice the time-out. attach makes one
// such read more, without the poll, before completeHandshake.

void setForHandshake(Poco::Net::StreamSocket& connection, Poco::Timespan bound)
{
    connection.setReceiveTimeout(Poco::Timespan(bound.totalMicroseconds() / 3));
}

void setForReads(Poco::Net::StreamSocket& connection, Poco::Timespan bound)
{
    connection.setReceiveTimeout(Poco::Timespan(bound.totalMicroseconds() / 2));
}

} // namespace tw::util::TlsTimeouts
