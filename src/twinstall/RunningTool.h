#pragma once

#include <string>

namespace tw::updater::RunningTool {

/// Keeps the running tool's current copy at aside before a new copy takes
/// its place, in the way the system allows. On Windows a running program
/// can be renamed but not replaced: the file moves to aside and its place
/// is free. On POSIX systems it can be replaced: aside becomes a second
/// name of the file where the file system allows it, a copy elsewhere, and
/// the file stays in place until the new copy replaces it in one rename.
/// A file already at aside is replaced. Throws Poco::FileException when
/// that fails; the running file is then still in its place.
void setAside(const std::string& running, const std::string& aside);

/// Whether the running file's place is free after setAside.
bool leavesPlaceFree();

/// The path spelled as the system spells it in full: on Windows with every
/// 8.3 short name of a file or folder that exists written out (a tool
/// started through TIDEWE~1\DUZIVE~1.EXE); as given elsewhere, and where
/// the place does not exist.
std::string fullPath(const std::string& path);

/// Whether two absolute paths name the same place as the system compares
/// names: exactly on POSIX systems; on Windows regardless of case, and of
/// short (8.3) names for places that exist.
bool isSamePath(const std::string& a, const std::string& b);

} // namespace tw::updater::RunningTool
