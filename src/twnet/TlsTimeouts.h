#pragma once

#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

namespace tw::util::TlsTimeouts {

/// Sets the receive time-out of a connection about to start TLS (with
/// SecureStreamSocket::attach, then completeHandshake) so that the
/// handshake fails once the server has been silent for bound.
void setForHandshake(Poco::Net::StreamSocket& connection, Poco::Timespan bound);

/// Sets the receive time-out of a TLS connection so that a read of it
/// fails once no byte has come for bound.
void setForReads(Poco::Net::StreamSocket& connection, Poco::Timespan bound);

} // namespace tw::util::TlsTimeouts
