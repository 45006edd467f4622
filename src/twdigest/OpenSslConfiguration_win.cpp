#include "OpenSslConfiguration.h"

#include <openssl/crypto.h>

namespace tw::util::OpenSslConfiguration {

void settle()
{
    // Built without loading a configuration by itself, OpenSSL 3.0 still
    // loads one on its first look-up of an object identifier (a digest's
    // name, a certificate); taking "no configuration" first settles it for
    // the rest of the process.
    static const bool settled = OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
    (void)settled;
}

} // namespace tw::util::OpenSslConfiguration
