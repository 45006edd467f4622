#pragma once

#include <string>

namespace tw::util::BuildSettings {

/// HTTPS URL of the update folder, ending in "00-updates/".
std::string updateFolderUrl();

/// Address of the support page named in the repair-failed text.
std::string supportUrl();

/// PEM text of the certificate authorities to trust instead of the system's,
/// embedded at build time so the tool stays one file; empty to use the
/// system's authorities.
std::string trustedAuthoritiesPem();

} // namespace tw::util::BuildSettings
