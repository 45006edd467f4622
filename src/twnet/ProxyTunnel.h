#pragma once

#include "CancellableWait.h"
#include "Proxy.h"

#include <Poco/Net/NetException.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include <string>

namespace tw::util {

/// A proxy would not open the tunnel. The message names the proxy
/// ("host:port"), never a password.
POCO_DECLARE_EXCEPTION(, ProxyRefusedException, Poco::Net::HTTPException)
/// The proxy asks for credentials that the settings do not give, or
/// refused those they give (407, or 401). Its message is the proxy's
/// "host:port".
POCO_DECLARE_EXCEPTION(, ProxyAuthenticationException, ProxyRefusedException)

namespace ProxyTunnel {

/// A connection to host:port through the proxy (CONNECT), ready for the
/// TLS handshake with host; with Basic credentials when the proxy has a
/// user name. Waits at most connectTimeout for the connection to the proxy
/// (every address of its name, HappyEyeballs) and as long again for its
/// whole answer, informational answers included, and receiveTimeout for
/// each byte of it; a cancel of cancel (when given) ends each wait at once
/// with RequestCancelledException. Throws
/// ProxyAuthenticationException for 407 and 401, HostBusyException for an answer
/// that asks to be tried again (a proxy that cannot reach the host answers
/// 502 or 504), ProxyRefusedException for any other answer but 200, and the
/// network's Poco::Exception.
Poco::Net::StreamSocket open(const Proxy& proxy, const std::string& host, Poco::UInt16 port,
                             Poco::Timespan connectTimeout, Poco::Timespan receiveTimeout,
                             const CancellableWait* cancel = nullptr);

} // namespace ProxyTunnel

} // namespace tw::util
