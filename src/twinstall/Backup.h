#pragma once

#include <string>
#include <vector>

namespace tw::updater {

/// The backup of one installation: the installed files that a package is
/// about to replace, kept below the backup folder at their places below
/// the Tidewell directory, and put back when the installation fails.
class Backup
{
public:
    Backup(std::string folder, std::string tidewellDir);

    /// Saves every installed file that one of files (names below directory,
    /// itself below the Tidewell directory) will replace, unless a copy of it
    /// is saved already. The file keeps its place where the file system
    /// gives one file two names; elsewhere it is renamed into the backup,
    /// since a copy would read and write every byte again. Folders and
    /// files the package adds are not saved. A new backup (completing
    /// false) empties the folder first and logs "Creating backup for %s in
    /// %s"; completing keeps what a cut-off installation saved, for those
    /// are the files as they were before it. Each file saved is logged as
    /// "Copying %s to %s" at Debug. Throws Poco::FileException.
    void save(const std::string& packagePath, const std::string& directory, const std::vector<std::string>& files,
              bool completing);

    /// Puts every saved file back in its place, replacing what is there now;
    /// files the installation added stay. Logs "Restoring backup %s" at
    /// Debug. A file that cannot go back stays in the backup, logged as
    /// "Error moving file %s: %s" at Warning, and the others are still put
    /// back; false when any stayed. A name that no installed file could
    /// have (SafePaths) is left in the backup and logged. Never throws.
    bool restore();

    const std::string& folder() const { return backupFolder; }

private:
    void keep(const std::string& installed, const std::string& saved);

    std::string backupFolder;
    std::string tidewellDir;
};

} // namespace tw::updater
