#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Util/AbstractConfiguration.h>

#include <memory>

namespace tw::util {

/// A lock on a local TCP port: whoever has bound the port holds it, and any
/// other bind fails while the holder keeps it. The port is bound but never
/// listened on, so connections to it are refused.
class ApplicationInstance
{
public:
    /// Tries once to bind the IPv4 wildcard address at the low 16 bits of
    /// port, without address reuse. Never throws: any failure leaves the
    /// instance not acquired.
    explicit ApplicationInstance(int port);
    virtual ~ApplicationInstance();

    ApplicationInstance(const ApplicationInstance&) = delete;
    ApplicationInstance& operator=(const ApplicationInstance&) = delete;

    bool isAcquired() const { return socket != nullptr; }

private:
    int port;
    std::unique_ptr<Poco::Net::ServerSocket> socket;
};

/// Whether this process holds the tool's own instance port
/// ("bs_instance_socket", 47397). The first call binds it and keeps it until
/// the process ends; later calls answer the same without binding again.
bool isFirstRepairInstance(Poco::AutoPtr<Poco::Util::AbstractConfiguration> configuration);

} // namespace tw::util
