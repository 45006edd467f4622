#pragma once

#include "Report.h"
#include "UpdateEntry.h"

#include <string>

namespace tw::publish {

/// Checks a package file the way the tool installs it, and reports every
/// problem at where: its MD5 and size as the catalogue declares them; a zip
/// the tool can read, with no entry name leaving the unpack folder; unpacked
/// by the tool's own unpacker into workDir (a fresh folder the caller owns),
/// every file vouched for by its side entry as the tool checks it; and the
/// installed file among the files, with the declared MD5. Never throws for
/// a broken package; throws Poco::FileException when workDir cannot be
/// written.
void checkPackage(const tw::updater::UpdateEntry& entry, const std::string& packagePath, const std::string& workDir,
                  Report& report, const std::string& where);

} // namespace tw::publish
