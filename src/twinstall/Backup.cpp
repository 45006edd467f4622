#include "Backup.h"

#include "DurableFiles.h"
#include "FileUtils.h"
#include "Logging.h"
#include "MoveIntoPlace.h"
#include "SafePaths.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include <algorithm>
#include <utility>

namespace tw::updater {

namespace {

namespace DurableFiles = tw::util::DurableFiles;

/// The files below folder, by their paths relative to it. The names come
/// from the drive: one that an installed file could not have (Windows
/// reads "..." as the parent folder) was never saved here, and is left
/// where it is.
void collectFiles(const std::string& folder, const std::string& relative, std::vector<std::string>& files)
{
    for (Poco::DirectoryIterator it(SafePaths::join(folder, relative)), end; it != end; ++it) {
        if (!SafePaths::isPlainName(it.name())) {
            TW_LOG(Poco::Message::PRIO_WARNING, "Leaving %s in the backup: no installed file has that name",
                   it.path().toString());
            continue;
        }
        const std::string name = SafePaths::join(relative, it.name());
        if (it->isDirectory())
            collectFiles(folder, name, files);
        else
            files.push_back(name);
    }
}

void dropSecondName(const std::string& saved)
{
    try {
        DurableFiles::remove(saved);
    } catch (const Poco::Exception& e) {
        TW_LOG(Poco::Message::PRIO_DEBUG, "Leaving %s in the backup: %s", saved, e.displayText());
    }
}

} // namespace

Backup::Backup(std::string folder, std::string tidewellDir)
    : backupFolder(std::move(folder)), tidewellDir(std::move(tidewellDir))
{
}

void Backup::save(const std::string& packagePath, const std::string& directory, const std::vector<std::string>& files,
                  bool completing)
{
    if (completing) {
        TW_LOG(Poco::Message::PRIO_DEBUG, "Completing backup for %s in %s", packagePath, backupFolder);
    } else {
        TW_LOG(Poco::Message::PRIO_DEBUG, "Creating backup for %s in %s", packagePath, backupFolder);
        tw::util::FileUtils::removeIfExists(backupFolder);
    }
    Poco::File(backupFolder).createDirectories();
    Poco::File(SafePaths::join(backupFolder, directory)).createDirectories();
    const std::string savedRoot = SafePaths::join(Poco::Path(backupFolder).makeAbsolute().toString(), directory);
    const std::string targetRoot = SafePaths::join(tidewellDir, directory);
    for (const std::string& name : files) {
        const std::string installed = SafePaths::join(targetRoot, name);
        const std::string saved = SafePaths::join(savedRoot, name);
        Poco::File installedFile(installed);
        if (installedFile.exists() && !installedFile.isDirectory() && !Poco::File(saved).exists())
            keep(installed, saved);
    }
}

/// The rename keeps the message of the copy it replaces: the file is kept
/// at saved from here on either way.
void Backup::keep(const std::string& installed, const std::string& saved)
{
    TW_LOG(Poco::Message::PRIO_DEBUG, "Copying %s to %s", installed, saved);
    Poco::File(Poco::Path(saved).parent()).createDirectories();
    if (DurableFiles::linkFile(installed, saved))
        return;
    if (DurableFiles::renameOver(installed, saved) == DurableFiles::Renamed::OtherFileSystem)
        Poco::File(installed).copyTo(saved);
}

bool Backup::restore()
{
    TW_LOG(Poco::Message::PRIO_DEBUG, "Restoring backup %s", backupFolder);
    std::vector<std::string> files;
    try {
        if (Poco::File(backupFolder).exists())
            collectFiles(backupFolder, "", files);
        std::sort(files.begin(), files.end());
    } catch (const Poco::Exception& e) {
        TW_LOG(Poco::Message::PRIO_WARNING, "Error moving file %s: %s", backupFolder, e.displayText());
        return false;
    }
    // Every saved file is tried: one that cannot go back must not keep the
    // others from their places, where FAT left them only in the backup.
    bool restored = true;
    for (const std::string& name : files) {
        const std::string saved = SafePaths::join(backupFolder, name);
        const std::string target = SafePaths::join(tidewellDir, name);
        try {
            // A second name of the file that never left its place: nothing
            // goes back, so a program holding the file cannot fail the
            // restore; the name goes with the work folder if it stays.
            if (DurableFiles::isSameFile(saved, target))
                dropSecondName(saved);
            else
                MoveIntoPlace::moveFile(saved, target);
        } catch (const Poco::Exception& e) {
            TW_LOG(Poco::Message::PRIO_WARNING, "Error moving file %s: %s", saved, e.displayText());
            restored = false;
        }
    }
    return restored;
}

} // namespace tw::updater
