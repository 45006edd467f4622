#pragma once

#include <string>

namespace tw::updater::UpdateFolderNames {

// The files of the update folder that are not packages. An older tool
// knows only the catalogue; the file list sits beside it for newer ones.
// The suffix of a package's side entries is in SideEntries.h (twutil),
// since the file utilities check side entries too.

/// The catalogue: one line per package of a current installation.
inline const std::string CATALOGUE = "twupdate.info";

/// Every file each package installs, with its MD5 and size, and the
/// catalogue's own MD5 and size.
inline const std::string FILE_LIST = "twupdate.files";

/// The file list with each file's SHA-256 beside its MD5 (FileList's
/// second format), for a signed folder. The signature vouches for it as if
/// it were a package of this name, a line an older tool never looks up.
inline const std::string FILE_LIST_WITH_SHA256 = "twupdate.files2";

/// The publisher's signed statement of the SHA-256 and size of the
/// catalogue, the file list and every package (SignedRelease).
inline const std::string SIGNATURE = "twupdate.sig";

} // namespace tw::updater::UpdateFolderNames
