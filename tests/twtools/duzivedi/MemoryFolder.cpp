/*
 * Runs the mount command on construction and umount on destruction, so scope decides how long the
 * folder's memory is held.
 */
#include "MemoryFolder.h"

#include "ProcessRun.h"

#include <stdexcept>

namespace tw::test {

MemoryFolder::MemoryFolder(const std::string& folder, int sizeMiB)
    : folder(folder)
{
    const ProcessResult mounted =
        runProcess("mount", {"-t", "tmpfs", "-o", "size=" + std::to_string(sizeMiB) + "m,mode=0700", "tmpfs", folder});
    // After this throw the destructor never runs, so a failed mount is not unmounted.
    if (mounted.exitCode != 0)
        throw std::runtime_error("cannot mount a memory file system at " + folder + ": " + mounted.err);
}

MemoryFolder::~MemoryFolder()
{
    // With -l the folder is detached even while something in it is still open.
    runProcess("umount", {"-l", folder});
}

} // namespace tw::test
