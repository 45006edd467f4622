#pragma once

#include <Poco/Net/Socket.h>

namespace tw::util {

/// Makes an initialised, not yet bound socket's port its own alone once it
/// is bound: no other socket may bind it, with or without address reuse.
/// Throws Poco::Net::NetException when the system refuses the option.
void makePortExclusive(Poco::Net::Socket& socket);

} // namespace tw::util
