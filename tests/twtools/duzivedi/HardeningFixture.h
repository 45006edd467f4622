#pragma once

#include "E2eFixture.h"
#include "FaultyServer.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tw::test {

/// The files below a drive folder, each with the MD5 of its bytes, by path
/// relative to the drive; the tool's working folder ".tmp" and its log
/// file are left out.
using DriveFiles = std::map<std::string, std::string>;

/// A run of the tool started through a small shell script, so that the
/// test can put something between the user's double-click and the tool
/// (strace, a private mount namespace) and still find the tool's process.
struct WrappedRun
{
    WrappedRun() = default;
    WrappedRun(WrappedRun&&) = default;
    WrappedRun& operator=(WrappedRun&&) = default;
    /// Kills a tool still running, and strace above it, which would
    /// otherwise hold the tool until its delay has passed.
    ~WrappedRun();

    /// The tool's own process; -1 when it is gone.
    int toolPid() const;

    std::unique_ptr<ToolRun> run;
    /// The process the script became: the tool, or strace above it.
    int scriptPid = -1;
    bool traced = false;
};

/// End-to-end runs of the real tool in which something goes wrong: the
/// update folder misbehaves, the drive fills up or refuses writes, a file
/// cannot be replaced, or the tool is killed in the middle of its work.
/// Afterwards nothing on the drive may be lost.
class HardeningTest : public E2eTest
{
protected:
    void TearDown() override;

    // ---- The drive ----
    DriveFiles driveFiles() const;
    /// What the drive holds once the packages are installed over before.
    static DriveFiles withPackages(DriveFiles before, const std::vector<LauncherPackage>& packages);
    /// Every file of before is still on the drive, with its bytes or with
    /// the bytes the packages give it.
    void expectNothingLost(const DriveFiles& before, const std::vector<LauncherPackage>& packages);
    /// Makes the file one that nobody, root included, can replace or
    /// delete until the test ends.
    void makeImmutable(const std::string& path);
    /// Puts the drive folder on a memory file system of its own; call
    /// before E2eTest::SetUp. False when this machine does not allow mounts.
    bool mountDriveOnTmpfs();
    /// Lets the drive's file system hold only freeBytes more than it does now.
    void limitDriveSpace(long freeBytes);

    // ---- The tool ----
    /// Starts the drive's tool through a shell script that runs command, in
    /// which "$TOOL" is the tool and "$DRIVE" the drive folder.
    WrappedRun startWrapped(const std::string& command);
    /// Starts the tool under strace, held for holdSeconds (a minute by
    /// default) right after its first call of one of the syscalls that
    /// touches path.
    WrappedRun startHeldAt(const std::string& syscalls, const std::string& path, int holdSeconds = 60);
    /// Starts the tool on the drive mounted read-only for it alone.
    WrappedRun startOnReadOnlyDrive();
    /// Waits up to timeoutSeconds until a thread of the traced tool stays
    /// stopped by strace for half a second, as it does only where strace
    /// holds it; false when the run ends or the time runs out first.
    bool waitUntilHeld(WrappedRun& wrapped, int timeoutSeconds);
    /// Waits up to timeoutSeconds until done() holds; true when it does.
    static bool waitUntil(const std::function<bool()>& done, int timeoutSeconds = 60);
    /// Kills the tool with SIGKILL and waits until the run has ended.
    void killTool(WrappedRun& wrapped);

    /// The work folder of a package on the drive (".tmp/<package MD5>").
    std::string workFolder(const std::string& packageName) const;
    /// The MD5 of a published package.
    std::string packageMd5(const std::string& packageName) const;

    // ---- The outcome ----
    /// Waits for the tool's window to show expected, presses its one
    /// button and checks that the tool ends with 0.
    void expectOutcome(WrappedRun& wrapped, const Picture& expected, const std::string& name, bool progressDialog);

    std::unique_ptr<FaultyServer> faultyServer;

private:
    std::vector<std::string> immutableFiles;
    bool driveMounted = false;
    int scripts = 0;
};

} // namespace tw::test
