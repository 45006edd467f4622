#include "PrivateNetwork.h"

#include <fstream>
#include <stdexcept>
#include <string>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace tw::test::PrivateNetwork {

namespace {

// A network namespace belongs to the thread that made it, and to the
// programs it starts.
thread_local bool entered = false;

void bringLoopbackUp()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    if (fd >= 0)
        ::close(fd);
    if (!up)
        throw std::runtime_error("cannot bring up the loopback interface of the test's network");
}

/// Linux picks the local port of an outgoing connection from a range that
/// holds the tool's fixed ports (32768 to 60999 by default): a connection
/// made earlier in the test, lingering after it closed, would otherwise
/// keep the tool from binding one of them.
void reserve(const std::vector<unsigned short>& ports)
{
    std::string list;
    for (unsigned short port : ports)
        list += (list.empty() ? "" : ",") + std::to_string(port);
    // /proc/sys/net belongs to the network namespace of the thread that opens it.
    std::ofstream reserved("/proc/sys/net/ipv4/ip_local_reserved_ports");
    reserved << list << "\n";
    reserved.close();
    if (!reserved)
        throw std::runtime_error("cannot reserve the ports " + list + " in the test's network");
}

} // namespace

bool enter(const std::vector<unsigned short>& reservedPorts)
{
    if (::unshare(CLONE_NEWNET) != 0)
        return false;
    bringLoopbackUp();
    reserve(reservedPorts);
    entered = true;
    return true;
}

bool inside()
{
    return entered;
}

} // namespace tw::test::PrivateNetwork
