#pragma once

#include <string>

namespace tw::util::NoProxyList {

/// Whether the value of no_proxy sends host past the proxy, as curl reads
/// it: "*" alone names every host; otherwise names separated by commas or
/// blanks, each matching the host itself or any name below it
/// ("example.com" and ".example.com" both match "www.example.com", not
/// "myexample.com"), without regard to case or a final dot; an IP address
/// matches that address, or with "/bits" the addresses of its network.
/// An IPv6 host may come in brackets.
bool bypasses(const std::string& noProxy, const std::string& host);

} // namespace tw::util::NoProxyList
