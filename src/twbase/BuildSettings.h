#pragma once

#include <string>
#include <vector>

namespace tw::util::BuildSettings {

/// HTTPS URLs of the update folder and its mirrors, each ending in
/// "00-updates/", in order of preference; at least one.
std::vector<std::string> updateFolderUrls();

/// Address of the support page named in the repair-failed text.
std::string supportUrl();

/// PEM text of the certificate authorities to trust instead of the system's,
/// embedded at build time so the tool stays one file; empty to use the
/// system's authorities.
std::string trustedAuthoritiesPem();

/// The Ed25519 public keys (base64) of which one must have signed the
/// update folder's "twupdate.sig"; two while a key is being replaced.
/// Empty: the folder is trusted for what HTTPS alone vouches for.
std::vector<std::string> updatePublicKeys();

} // namespace tw::util::BuildSettings
