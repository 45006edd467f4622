#pragma once

namespace tw::util::OpenSslConfiguration {

/// Settles, once per process and before OpenSSL's first use, which
/// configuration file OpenSSL reads. On Windows none: OPENSSL_CONF and
/// OpenSSL's own folder name places a user can create, and a file there
/// could change what the tool trusts or speaks. Elsewhere the system's own,
/// as OpenSSL reads it by default. Never throws.
void settle();

} // namespace tw::util::OpenSslConfiguration
