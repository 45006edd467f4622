#pragma once

#include "CancellableWait.h"

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include <chrono>
#include <string>
#include <vector>

namespace tw::util::HappyEyeballs {

/// How long a connection attempt has to itself before the next address
/// starts beside it (RFC 8305's "Connection Attempt Delay").
const std::chrono::milliseconds STAGGER{250};

/// A TCP connection to host:port: the name resolved (on a helper thread,
/// so that a cancel need not wait for the resolver), then every address it
/// gives raced as RFC 8305 says, in the resolver's order. Resolving and
/// the whole race end within limit (Poco::TimeoutException), and at once
/// once cancel is cancelled (RequestCancelledException). Throws
/// Poco::Net::HostNotFoundException for a name that does not exist, a
/// Poco::Net::DNSException whose text starts "Temporary DNS error" when no
/// name server answered for now, and the failure of the last address to
/// fail when none connects. The address that connected last for host and
/// port goes first in later races, as RFC 8305 suggests.
Poco::Net::StreamSocket connect(const std::string& host, Poco::UInt16 port, Poco::Timespan limit,
                                const CancellableWait* cancel);

/// The race itself over addresses, in their order: the next starts stagger
/// after the previous one, or at once when every attempt under way failed;
/// the first to connect wins and the others are closed.
Poco::Net::StreamSocket race(const std::vector<Poco::Net::SocketAddress>& addresses, Poco::Timespan limit,
                             const CancellableWait* cancel, std::chrono::milliseconds stagger = STAGGER);

} // namespace tw::util::HappyEyeballs
