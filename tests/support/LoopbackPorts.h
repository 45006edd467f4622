#pragma once

namespace tw::test::LoopbackPorts {

/// A port on 127.0.0.1 that nothing listens on right now; another process
/// may take it before the caller binds it.
unsigned short freePort();

/// Whether a program accepts connections on 127.0.0.1 at port.
bool accepts(unsigned short port);

} // namespace tw::test::LoopbackPorts
