#include "RunningToolSwap.h"

#include "MoveIntoPlace.h"
#include "RunningTool.h"
#include "SafePaths.h"
#include "UnpackedPackage.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include <utility>

namespace tw::updater {

RunningToolSwap::RunningToolSwap(std::string running, std::string aside)
    : running(std::move(running)), aside(std::move(aside))
{
}

bool RunningToolSwap::holdBack(UnpackedPackage& unpacked, const std::string& unpackDir, const std::string& targetDir,
                               const std::string& heldPath)
{
    if (running.empty())
        return false;
    for (const std::string& name : unpacked.files()) {
        if (!RunningTool::isSamePath(Poco::Path(SafePaths::join(targetDir, name)).makeAbsolute().toString(), running))
            continue;
        MoveIntoPlace::replaceFile(SafePaths::join(unpackDir, name), heldPath);
        Poco::File newCopy(heldPath);
        // A file system without modes (FAT) shows every file as executable.
        if (Poco::File(running).exists() && Poco::File(running).canExecute() && !newCopy.canExecute())
            newCopy.setExecutable(true);
        heldFile = name;
        heldDigest = unpacked.md5Of(name);
        unpacked.removeFile(name);
        held = heldPath;
        return true;
    }
    return false;
}

void RunningToolSwap::swapIn()
{
    if (held.empty())
        return;
    const bool present = Poco::File(running).exists();
    if (present)
        RunningTool::setAside(running, aside);
    try {
        MoveIntoPlace::replaceFile(held, running);
    } catch (const Poco::Exception&) {
        if (present && RunningTool::leavesPlaceFree())
            MoveIntoPlace::replaceFile(aside, running);
        throw;
    }
}

} // namespace tw::updater
