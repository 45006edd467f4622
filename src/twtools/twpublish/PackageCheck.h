#pragma once

#include "Report.h"
#include "UpdateEntry.h"

#include <string>

namespace tw::publish {

/// Checks a package file the way the tool installs it, and reports every
/// problem at where: its MD5 and size as the catalogue declares them; a zip
/// the tool can read, with no entry name leaving the unpack folder; unpacked
/// with the tool's unpacker into workDir (a fresh folder the caller owns);
/// every file with a side entry that holds its digest; and the installed
/// file among the files, with the declared MD5. Ends with the tool's own
/// side-entry check when nothing else was found. Never throws for a broken
/// package; throws Poco::FileException when workDir cannot be written.
void checkPackage(const tw::updater::UpdateEntry& entry, const std::string& packagePath, const std::string& workDir,
                  Report& report, const std::string& where);

} // namespace tw::publish
