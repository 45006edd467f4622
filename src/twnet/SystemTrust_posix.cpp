#include "SystemTrust.h"

#include <Poco/Net/SSLException.h>

namespace tw::util::SystemTrust {

void trustSystemAuthorities(SSL_CTX* context)
{
    // The distribution's bundle and folder of authorities, which only the
    // system's administrator can change.
    if (SSL_CTX_set_default_verify_paths(context) != 1)
        throw Poco::Net::SSLException("Cannot read the system's trusted authorities");
}

} // namespace tw::util::SystemTrust
