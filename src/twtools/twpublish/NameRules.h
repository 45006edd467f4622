#pragma once

#include "UpdateEntry.h"

#include <string>

namespace tw::publish::NameRules {

// Each check returns why the text cannot stand where it is meant to, in a
// phrase that follows the name ("holds a colon ..."), or "" when it can.
// They hold the names to what the repair tool takes on every platform of
// the drive and what a Windows drive can store, so that a folder built by
// this tool is one that repairs.

/// A package's file name: a catalogue field, a file in the update folder
/// and the last part of the address the tool asks for.
std::string packageNameProblem(const std::string& name);

/// The directory field: "" or "." for the Tidewell directory itself, or a
/// relative path with "/" between its folders.
std::string directoryProblem(const std::string& directory);

/// The installed file field: a relative path with "/" that names a file
/// which a package can install.
std::string installedFileProblem(const std::string& fileName);

/// The path of a file or folder inside a package, as written to the drive
/// below the entry's directory.
std::string entryPathProblem(const std::string& path);

/// A digest as the tool computes it: 32 lower-case hex digits.
std::string digestProblem(const std::string& digest);

/// Why the repair tool itself refuses the entry (a path that leaves its
/// folder, a package MD5 that is no plain name), in the tool's own rules;
/// "" when it takes the entry.
std::string toolRefusal(const tw::updater::UpdateEntry& entry);

/// The name with ASCII letters in lower case: two names with the same key
/// are one file on a Windows drive.
std::string caseFolded(const std::string& name);

} // namespace tw::publish::NameRules
