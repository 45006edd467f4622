#include "ExclusivePort.h"

#include <winsock2.h>

namespace tw::util {

// Windows lets a second socket bind a port already bound when that socket
// asks for SO_REUSEADDR, so a plain bind would not keep another program
// off the instance ports; SO_EXCLUSIVEADDRUSE does. Wine's server judges
// the binds of its programs itself and refuses that one with or without the
// option (asking Linux for address reuse on every socket it makes), so only
// a real Windows shows the difference this option makes.
void makePortExclusive(Poco::Net::Socket& socket)
{
    socket.setOption(SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1);
}

} // namespace tw::util
