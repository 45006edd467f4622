#pragma once

#include <string>

/// Where the tool is: the drive folder it repairs (the Tidewell directory)
/// and the working folders the tool keeps in it.
namespace tw::util::TidewellDirectory {

/// Derives the Tidewell directory from the tool's own path (made absolute
/// against the working directory) and remembers the tool's file name. The
/// directory keeps its trailing separator ("/media/drive/").
void initFromProgramPath(const std::string& programPath);

/// Stores the Tidewell directory, then logs it; that line is the first use
/// of the application logger, which needs the directory to find its files.
void setTidewellDir(const std::string& dir);

std::string getTidewellDir();
std::string getProgramFileName();

/// ".lib" and ".tmp" inside the Tidewell directory, without a trailing
/// separator; fixed on first use.
std::string getLibDir();
std::string getTmpDir();

} // namespace tw::util::TidewellDirectory
