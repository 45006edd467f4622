#pragma once

#include "FileList.h"

#include <memory>
#include <string>
#include <vector>

namespace tw::updater {

/// One line of the update info file: where a package comes from, how to tell
/// that the drive already holds it, and where it goes. Never changes once built.
class UpdateEntry
{
public:
    /// Parses one line (without its line feed): eight colon-separated fields,
    /// each trimmed. Never throws; a line that is not an entry leaves the
    /// entry not valid (a bad size is logged at Warning, a wrong field count
    /// is not).
    explicit UpdateEntry(const std::string& line);

    bool isValid() const { return valid; }

    std::string getPackageName() const { return packageName; }
    std::string getPackageMd5() const { return packageMd5; }
    std::string getFileName() const { return fileName; }
    std::string getFileMd5() const { return fileMd5; }
    std::string getDirectory() const { return directory; }
    int getSize() const { return size; }
    bool isFlagged() const { return flagged; }

    /// The files the package installs below the directory, as the file
    /// list names them; null when the update folder publishes no list, or
    /// the list does not name the package.
    std::shared_ptr<const ListedFiles> getListedFiles() const { return listedFiles; }

    /// The same entry with the files the file list names for its package.
    UpdateEntry withListedFiles(std::shared_ptr<const ListedFiles> files) const;

    /// Whether both say the same in every field and list the same files.
    bool sameAs(const UpdateEntry& other) const;

    /// The fields of a line as the reader sees them: split at every colon,
    /// each trimmed; empty pieces stay fields, except a last piece of white
    /// space only ("a:b:\r" has two fields, "a:b:" three).
    static std::vector<std::string> splitFields(const std::string& line);

private:
    bool valid = false;
    std::string packageName;
    std::string packageMd5;
    std::string fileName;
    std::string fileMd5;
    std::string directory;
    int size = 0;
    bool flagged = false;
    std::shared_ptr<const ListedFiles> listedFiles;
};

} // namespace tw::updater
