#pragma once

#include <string>

namespace tw::util::DurableFiles {

/// How a rename went.
enum class Renamed
{
    Done,
    /// The two places are on different file systems, where no rename reaches.
    OtherFileSystem,
};

/// Renames the file from onto to in one step, replacing a file there, so
/// that to holds either its old file or the new one at every moment. On
/// Windows the rename is written through to the device before it returns.
/// A from that is another name of the file at to leaves to as it is and
/// disappears. Throws Poco::FileException (a folder at to, no rights, a
/// missing from).
Renamed renameOver(const std::string& from, const std::string& to);

/// Gives the file at existing a second name, newName, where the file system
/// keeps two names for one file. False, with nothing changed, where it does
/// not (FAT) or where newName is on another file system. Throws
/// Poco::FileException for other errors (a name already taken, no rights).
bool linkFile(const std::string& existing, const std::string& newName);

/// Whether syncFileSystem brings everything written and renamed to the
/// device. Where it does not, each file must be flushed itself
/// (OutputFile::flushToDevice) and renames are written through.
bool syncsInBatches();

/// Returns once everything written, renamed or removed on the file system
/// that holds path has reached the device, where the platform can do that
/// in one call; does nothing elsewhere (see syncsInBatches). Throws
/// Poco::FileException when the device reports an error or path is gone.
void syncFileSystem(const std::string& path);

} // namespace tw::util::DurableFiles
