#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tw::util {
class HiddenAttribute;
}

namespace tw::util::FileUtils {

// ---- The Tidewell directory and its working folders ----------------------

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

// ---- File operations ------------------------------------------------------

/// MD5 of the file's bytes as 32 lower-case hex digits, streamed in
/// 64 KiB blocks; "" when the file cannot be read (missing, a folder, no
/// rights, a read error). Never throws.
std::string calculateMD5(const std::string& path);

/// The same, giving up once stopped() returns true: it is asked before
/// every block, so a stop from another thread takes effect within one
/// block. A digest given up is "".
std::string calculateMD5(const std::string& path, const std::function<bool()>& stopped);

/// SHA-256 of the file's bytes as 64 lower-case hex digits, read as
/// calculateMD5 reads; "" when the file cannot be read. Never throws.
std::string calculateSha256(const std::string& path);

/// The whole file; "" when it is missing or cannot be opened. Meant for
/// small files only.
std::string readFile(const std::string& path);

/// Removes a file, or a folder with everything in it, if present, waiting
/// a while for files that another program holds (DurableFiles::remove).
/// Errors of the removal are thrown as Poco::FileException.
void removeIfExists(const std::string& path);

/// Marks a file or folder hidden with the system's own means. Never throws:
/// a failure is logged at Warning.
void makeHidden(const std::string& path);

/// The same through the given way of hiding.
void makeHidden(const std::string& path, HiddenAttribute& hiddenAttribute);

} // namespace tw::util::FileUtils
