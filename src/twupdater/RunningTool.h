#pragma once

#include <string>

namespace tw::updater::RunningTool {

/// Keeps the running tool's current copy at aside before a new copy takes
/// its place, in the way the system allows. On Windows a running program
/// can be renamed but not replaced: the file moves to aside and its place
/// is free. On POSIX systems it can be replaced: the file is copied to
/// aside and stays in place until the new copy replaces it in one rename.
/// A file already at aside is replaced. Throws Poco::FileException when
/// that fails; the running file is then still in its place.
void setAside(const std::string& running, const std::string& aside);

/// Whether the running file's place is free after setAside.
bool leavesPlaceFree();

} // namespace tw::updater::RunningTool
