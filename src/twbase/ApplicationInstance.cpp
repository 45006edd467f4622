#include "ApplicationInstance.h"

#include "Configuration.h"
#include "ExclusivePort.h"

#include <Poco/Net/SocketAddress.h>
#include <Poco/SharedPtr.h>

namespace tw::util {

ApplicationInstance::ApplicationInstance(int port) : port(port)
{
    try {
        auto candidate = std::make_unique<Poco::Net::ServerSocket>();
        candidate->init(AF_INET);
        makePortExclusive(*candidate);
        // Neither address nor port reuse: a second bind must fail for as long as we hold it.
        candidate->bind(Poco::Net::SocketAddress("0.0.0.0", static_cast<Poco::UInt16>(port)), false, false);
        socket = std::move(candidate);
    } catch (...) {
        // Taken by somebody else, or no networking: not acquired either way.
        socket.reset();
    }
}

ApplicationInstance::~ApplicationInstance() = default;

bool isFirstRepairInstance(Poco::AutoPtr<Poco::Util::AbstractConfiguration> configuration)
{
    // Held in a static so the port stays ours until the process ends.
    static const Poco::SharedPtr<ApplicationInstance> ownInstance(
        new ApplicationInstance(readIntSetting(*configuration, "bs_instance_socket", 47397)));
    configuration = nullptr;
    return ownInstance->isAcquired();
}

} // namespace tw::util
