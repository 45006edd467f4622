#pragma once

#include <string>

namespace tw::updater {
class UnpackedPackage;
}

namespace tw::updater::MoveIntoPlace {

/// Puts the file at from in the place of the file at to, so that to holds
/// either its old file or the new one at every moment: one rename over it,
/// or, where no rename reaches (another file system), a copy brought to
/// the device beside it and then renamed over it. Makes to's folder when
/// missing. Throws Poco::FileException (a folder at to, no rights, a full
/// drive); to then holds what it held before.
void replaceFile(const std::string& from, const std::string& to);

/// replaceFile, logged as "Moving file %s to %s" at Debug with from and
/// the folder of to.
void moveFile(const std::string& from, const std::string& to);

/// Moves the unpacked files of a package from unpackDir into targetDir,
/// each renamed over the file it replaces, in ascending order of their
/// names, and makes the package's folders there. Logs "Moving files from
/// %s to %s" and "Moving file %s to %s" for each file at Debug; false
/// after "Error moving file %s: %s" at Warning for the first file that
/// fails, the files before it moved, the files after it left in unpackDir.
/// Never throws.
bool moveFiles(const UnpackedPackage& unpacked, const std::string& unpackDir, const std::string& targetDir);

} // namespace tw::updater::MoveIntoPlace
