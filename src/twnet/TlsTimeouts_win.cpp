#include "TlsTimeouts.h"

namespace tw::util::TlsTimeouts {

// Windows ends a read at the socket's time-out with WSAETIMEDOUT, which
// OpenSSL takes for a failure: a read, of the handshake or of the answer,
// gives up after the time-out once.

void setForHandshake(Poco::Net::StreamSocket& connection, Poco::Timespan bound)
{
    connection.setReceiveTimeout(bound);
}

void setForReads(Poco::Net::StreamSocket& connection, Poco::Timespan bound)
{
    connection.setReceiveTimeout(bound);
}

} // namespace tw::util::TlsTimeouts
