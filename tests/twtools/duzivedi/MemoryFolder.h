#pragma once

#include <string>

namespace tw::test {

/// A memory file system mounted at a folder for as long as the object
/// lives: the place for drive images, so that copying one takes an instant
/// and nothing of it reaches the machine's disk.
class MemoryFolder
{
public:
    /// Mounts a tmpfs of sizeMiB at folder (which must exist). Throws
    /// std::runtime_error when the machine does not allow it.
    MemoryFolder(const std::string& folder, int sizeMiB);
    ~MemoryFolder();
    MemoryFolder(const MemoryFolder&) = delete;
    MemoryFolder& operator=(const MemoryFolder&) = delete;

    /// folder + relative.
    std::string operator/(const std::string& relative) const { return folder + "/" + relative; }

private:
    std::string folder;
};

} // namespace tw::test
