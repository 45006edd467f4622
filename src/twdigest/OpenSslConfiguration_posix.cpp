#include "OpenSslConfiguration.h"

namespace tw::util::OpenSslConfiguration {

void settle()
{
    // The distribution's configuration, which only its administrator changes.
}

} // namespace tw::util::OpenSslConfiguration
