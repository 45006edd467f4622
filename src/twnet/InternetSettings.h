#pragma once

#include <optional>
#include <string>

namespace tw::util::InternetSettings {

/// The entry of a Windows proxy list (WinINet's and WinHTTP's format:
/// entries separated by semicolons or blanks) that serves scheme: the
/// "https=host:port" one where entries name their schemes, and then none
/// when no entry names this scheme; otherwise the first entry, for every
/// scheme. Nothing for an empty list.
std::optional<std::string> proxyForScheme(const std::string& proxyList, const std::string& scheme);

/// Whether a Windows bypass list (entries separated by semicolons, commas
/// or blanks) sends host past the proxy: an entry matches the host, or
/// "host:port", without regard to case, with "*" standing for any run of
/// characters and an optional "scheme://" before it; "<local>" matches
/// every host name without a dot. Loopback is bypassed only when listed.
bool bypasses(const std::string& bypassList, const std::string& host, unsigned short port);

} // namespace tw::util::InternetSettings
