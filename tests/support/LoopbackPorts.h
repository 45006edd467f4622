#pragma once

#include <string>

namespace tw::test::LoopbackPorts {

/// A port on 127.0.0.1 that nothing listens on right now; another process
/// may take it before the caller binds it.
unsigned short freePort();

/// Whether a program accepts connections on the loopback address
/// ("127.0.0.1" or "::1") at port.
bool accepts(unsigned short port, const std::string& address = "127.0.0.1");

} // namespace tw::test::LoopbackPorts
