#pragma once

#include <string>

namespace tw::updater {

class UnpackedPackage;

/// The running repair tool's own file, when a package brings a new copy of
/// it under any name that lands on the tool's path. The new copy is not
/// moved with the other files: it waits in the work folder and takes the
/// tool's place last, in one rename, so that a drive cut off at any moment
/// keeps a tool that starts.
class RunningToolSwap
{
public:
    /// running: the tool's absolute path ("" when unknown: nothing is held
    /// back); aside: where its previous copy is kept.
    RunningToolSwap(std::string running, std::string aside);

    /// If a file of unpacked lands on the running tool's path once moved
    /// from unpackDir into targetDir (the paths compared as the system
    /// compares them), renames it to held, makes it executable when the
    /// running tool is, and leaves it out of unpacked. Returns whether it
    /// did. Throws Poco::FileException.
    bool holdBack(UnpackedPackage& unpacked, const std::string& unpackDir, const std::string& targetDir,
                  const std::string& held);

    /// Takes up a copy that an earlier run held back at held and was cut
    /// off before it swapped it in.
    void resume(const std::string& held) { this->held = held; }

    /// The held copy's name in the package and its MD5; "" when none.
    const std::string& heldName() const { return heldFile; }
    const std::string& heldMd5() const { return heldDigest; }

    /// The held copy takes the running tool's place; the previous copy is
    /// kept at aside first (see RunningTool::setAside). Throws
    /// Poco::FileException; the previous copy is then back in its place.
    void swapIn();

private:
    std::string running;
    std::string aside;
    std::string held;
    std::string heldFile;
    std::string heldDigest;
};

} // namespace tw::updater
