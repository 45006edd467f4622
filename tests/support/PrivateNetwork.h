#pragma once

#include <vector>

namespace tw::test {

/// A network of the test's own: a network namespace with nothing but a
/// loopback interface, which the programs the test starts from then on
/// share. Fixed ports (the update folder's, the tool's instance ports) are
/// then the test's alone, so such tests can run side by side, and no
/// connection of another program can hold one of them.
namespace PrivateNetwork {

/// Moves the calling thread, and every program it starts afterwards, into
/// a new network namespace with loopback up, and keeps reservedPorts out of
/// the ports the system picks for outgoing connections there. False, with
/// nothing changed, where the system does not allow it (not root).
bool enter(const std::vector<unsigned short>& reservedPorts);

/// Whether the calling thread has entered one; while not, it is in the
/// machine's own network, which a test leaves as it is.
bool inside();

} // namespace PrivateNetwork

} // namespace tw::test
