#pragma once

#include "ReleaseFile.h"
#include "Report.h"

#include <Poco/Types.h>

#include <string>
#include <vector>

namespace tw::publish {

/// A file or folder of a package, before its side entries are added.
struct PlannedEntry
{
    /// The path inside the package, with "/" between folders; a folder's
    /// ends in "/".
    std::string name;
    /// Where the bytes of a file are read from; empty for a folder.
    std::string sourcePath;
    bool isFolder = false;
};

/// What one package will hold.
struct PackagePlan
{
    ReleasePackage package;
    /// Files and folders in ascending byte order of their names.
    std::vector<PlannedEntry> entries;
    /// The bytes of all its files.
    Poco::UInt64 bytes = 0;
};

/// Lists the package's source folder and checks the package against every
/// rule of the catalogue, the tool and a Windows drive: its name, directory
/// and installed file, every file and folder name (no colon, backslash,
/// "..", name ending in ".MD5", names that differ only in case, links), and
/// that the installed file is one of its files. Each problem goes to report,
/// naming the package; the plan is only meant to be written when there was
/// none.
PackagePlan planPackage(const ReleasePackage& package, const std::string& releasePath, Report& report);

/// Checks what no single package shows: two packages of the same name (also
/// when they differ only in case), and an update folder inside a source
/// folder, which would end up in the next build's packages.
void checkReleaseAsAWhole(const Release& release, const std::string& releasePath, const std::string& folder,
                          Report& report);

} // namespace tw::publish
