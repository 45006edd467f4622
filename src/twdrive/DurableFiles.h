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
/// that to holds either its old file or the new one at every moment. A
/// from that is another name of the file at to leaves to as it is and
/// disappears. Where another program may hold a file (Windows), a rename
/// it refuses is tried again for a while (HeldFiles::retryWhileHeld).
/// Throws Poco::FileException (a folder at to, no rights, a missing from;
/// FileHeldException for a file still held).
Renamed renameOver(const std::string& from, const std::string& to);

/// Removes the file, or the empty folder, at path; waits for a file held by
/// another program as renameOver does. Throws Poco::FileException
/// (Poco::FileNotFoundException when nothing is there).
void remove(const std::string& path);

/// Gives the file at existing a second name, newName, where the file system
/// keeps two names for one file. False, with nothing changed, where it does
/// not (FAT) or where newName is on another file system. Throws
/// Poco::FileException for other errors (a name already taken, no rights).
bool linkFile(const std::string& existing, const std::string& newName);

/// Whether a and b are two names of one file. False when either is
/// missing. Never throws.
bool isSameFile(const std::string& a, const std::string& b);

/// Whether syncFileSystem brings everything written and renamed to the
/// device. Where it does not, each file must be flushed itself
/// (OutputFile::flushToDevice) before it is closed.
bool syncsInBatches();

/// Returns once everything renamed or removed on the file system that
/// holds path has reached the device, and everything written too where
/// syncsInBatches; as far as the platform allows it without administrator
/// rights (DurableFiles_win.cpp says how far that is on Windows). Throws
/// Poco::FileException when the device reports an error or path is gone.
void syncFileSystem(const std::string& path);

} // namespace tw::util::DurableFiles
