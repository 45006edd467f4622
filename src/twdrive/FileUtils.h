#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tw::util {
class HiddenAttribute;
}

namespace tw::util::FileUtils {

/// The whole file; "" when it is missing or cannot be opened. Meant for
/// small files only.
std::string readFile(const std::string& path);

/// Removes a file, or a folder with everything in it, if present, waiting
/// a while for files that another program holds (DurableFiles::remove).
/// Errors of the removal are thrown as Poco::FileException.
void removeIfExists(const std::string& path);

/// The same for what a failed step leaves, which nothing else relies on:
/// a failure is logged at Warning, never thrown.
void removeLeftover(const std::string& path);

/// Marks a file or folder hidden with the system's own means. Never throws:
/// a failure is logged at Warning.
void makeHidden(const std::string& path);

/// The same through the given way of hiding.
void makeHidden(const std::string& path, HiddenAttribute& hiddenAttribute);

} // namespace tw::util::FileUtils
