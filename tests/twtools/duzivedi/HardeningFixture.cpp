/*
 * Starts the tool through a generated shell script that writes down its own process number and
 * then execs the command, so that this number leads to the tool, either directly or as the parent
 * of strace's child. Holding, killing and cleaning up build on that lookup and on what /proc says
 * about the processes. For the drive, installed files and package contents are both reduced to
 * maps from relative path to MD5, which makes the states before and after a run comparable.
 * Immutable flags and the mount that a test sets up are noted in members, and TearDown undoes
 * them.
 */
#include "HardeningFixture.h"

#include "ProcessRun.h"
#include "TestFiles.h"
#include "TestPackage.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/NumberParser.h>
#include <Poco/Path.h>
#include <Poco/String.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <signal.h>
#include <sys/statvfs.h>

namespace tw::test {

namespace {

const char* const LOG_FILE = "tidewell_log.log";

// Recurses with relative either empty or ending in "/", and joins it to root as it is. Directories
// get no entry of their own, so an empty one leaves no trace in the map.
void collectFiles(const std::string& root, const std::string& relative, DriveFiles& files)
{
    for (Poco::DirectoryIterator it(root + relative); it != Poco::DirectoryIterator(); ++it) {
        const std::string path = relative + it.name();
        // The whole relative path is compared, so the two names are skipped at the top of the
        // drive, while a "sub/.tmp" still counts.
        if (path == ".tmp" || path == LOG_FILE)
            continue;
        if (it->isDirectory() && !it->isLink())
            collectFiles(root, path + "/", files);
        else
            files[path] = md5OfFile(it->path());
    }
}

// Gives the same form of key as collectFiles: directory "jre" and name "lib/rt.jar" make
// "jre/lib/rt.jar", while "." or an empty directory leaves the name alone.
std::string packagePath(const LauncherPackage& p, const std::string& name)
{
    return p.directory == "." || p.directory.empty() ? name : p.directory + "/" + name;
}

void runOrThrow(const std::string& program, const std::vector<std::string>& args)
{
    const ProcessResult result = runProcess(program, args);
    if (result.exitCode != 0)
        throw std::runtime_error(program + " failed: " + result.err);
}

/// The parent of a process, from /proc; -1 when it is gone.
int parentOf(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The name in brackets may hold blanks; the fields after it do not.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    // Skips the bracket and the blank after it: from "42 (my tool) S 17 ..." this leaves "S 17
    // ...", so the state is S and the parent 17.
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    int parent = -1;
    rest >> state >> parent;
    return parent;
}

/// The state letter of a thread ('R', 'S', 't' for a tracing stop...).
char taskState(int pid, int tid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("State:", 0) == 0) {
            const auto letter = line.find_first_not_of(" \t", 6);
            return letter == std::string::npos ? '?' : line[letter];
        }
    }
    return '?';
}

/// Whether a process still runs: not gone, not a zombie.
bool isAlive(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    // A killed process keeps its /proc entry as a zombie until its parent reaps it, so the entry
    // alone does not prove that it runs.
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

} // namespace

WrappedRun::~WrappedRun()
{
    // A moved-from object has no run and therefore nothing to kill.
    if (!run || run->hasEnded())
        return;
    // Looked up before strace is killed, because a traced tool is found through its parent, and it
    // gets another parent once strace is gone.
    const int tool = toolPid();
    if (tool > 0)
        ::kill(tool, SIGKILL);
    if (traced)
        ::kill(scriptPid, SIGKILL);
}

int WrappedRun::toolPid() const
{
    // Without strace, exec has turned the script's process into the tool, so both have the same
    // number.
    if (!traced)
        return run->hasEnded() ? -1 : scriptPid;
    for (Poco::DirectoryIterator it(std::string("/proc")); it != Poco::DirectoryIterator(); ++it) {
        int pid = 0;
        // Entries of /proc whose names are not numbers are no processes and are passed over.
        if (Poco::NumberParser::tryParse(it.name(), pid) && parentOf(pid) == scriptPid)
            return pid;
    }
    return -1;
}

void HardeningTest::TearDown()
{
    faultyServer.reset();
    // The flags go before the unmount, as a path on the mounted drive cannot be reached after it.
    for (const std::string& path : immutableFiles)
        runProcess("chattr", {"-i", path});
    if (driveMounted)
        runProcess("umount", {"-l", drive()});
    E2eTest::TearDown();
}

// ---- The drive ------------------------------------------------------------------------

DriveFiles HardeningTest::driveFiles() const
{
    DriveFiles files;
    collectFiles(drive(), "", files);
    return files;
}

// Works on its own copy of before. Where two packages hold the same path, the later one in the
// list wins.
DriveFiles HardeningTest::withPackages(DriveFiles before, const std::vector<LauncherPackage>& packages)
{
    for (const LauncherPackage& p : packages)
        for (const auto& [name, bytes] : p.files)
            before[packagePath(p, name)] = md5Hex(bytes);
    return before;
}

// Looks only at the paths in before, so files that a run adds are not reported. A half-written
// file fails, since its digest matches neither the old bytes nor the release's.
void HardeningTest::expectNothingLost(const DriveFiles& before, const std::vector<LauncherPackage>& packages)
{
    const DriveFiles after = driveFiles();
    const DriveFiles installed = withPackages({}, packages);
    for (const auto& [path, digest] : before) {
        const auto now = after.find(path);
        if (now == after.end()) {
            ADD_FAILURE() << path << " was lost";
            continue;
        }
        const auto released = installed.find(path);
        const bool asReleased = released != installed.end() && released->second == now->second;
        EXPECT_TRUE(now->second == digest || asReleased) << path << " holds bytes that are neither its own nor the release's";
    }
}

void HardeningTest::makeImmutable(const std::string& path)
{
    runOrThrow("chattr", {"+i", path});
    // Noted only after chattr has succeeded, so TearDown clears just the flags that were really
    // set.
    immutableFiles.push_back(path);
}

bool HardeningTest::mountDriveOnTmpfs()
{
    if (runProcess("mount", {"-t", "tmpfs", "-o", "size=256m,mode=0755", "tmpfs", drive()}).exitCode != 0)
        return false;
    driveMounted = true;
    return true;
}

void HardeningTest::limitDriveSpace(long freeBytes)
{
    struct statvfs fs{};
    ASSERT_EQ(0, ::statvfs(drive().c_str(), &fs));
    // The size option sets the total, so the space in use is added. With 65536 blocks of 4096
    // bytes, 61440 of them free, 16777216 bytes are used; 1048576 free bytes then make a size of
    // 17825792.
    const long used = static_cast<long>((fs.f_blocks - fs.f_bfree) * fs.f_frsize);
    runOrThrow("mount", {"-o", "remount,size=" + std::to_string(used + freeBytes), drive()});
}

// ---- The tool -------------------------------------------------------------------------

WrappedRun HardeningTest::startWrapped(const std::string& command)
{
    // The counter gives each run its own script and pid file, so a number left by an earlier run
    // in the same test is not read as this one's.
    const std::string script = work / ("run-" + std::to_string(++scripts) + ".sh");
    const std::string pidFile = script + ".pid";
    const bool traced = command.rfind("strace", 0) == 0;
    // LeakSanitizer stops the threads with ptrace at the exit, which a
    // traced tool refuses: it would end a sanitized run with an error of
    // its own. Its other checks stay on.
    const std::string untracedLeaks =
        traced ? "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\"\nexport ASAN_OPTIONS\n" : "";
    // The number is written before exec, which keeps it, so it stays valid for whatever command
    // becomes. The shell expands TOOL and DRIVE in the command line; they are not exported.
    writeFile(script, "#!/bin/sh\nTOOL='" + drive("duzivedi") + "'\nDRIVE='" + drive() + "'\necho $$ > '" +
                          pidFile + "'\n" + untracedLeaks + "exec " + command + "\n");
    Poco::File(script).setExecutable(true);
    WrappedRun wrapped;
    wrapped.traced = traced;
    wrapped.run = std::make_unique<ToolRun>(script, drive());
    // The redirection creates the file before echo fills it, so the wait is for content and not
    // for the file.
    waitUntil([&] { return Poco::trim(readFile(pidFile)).size() > 0; }, 10);
    wrapped.scriptPid = Poco::NumberParser::parse(Poco::trim(readFile(pidFile)));
    return wrapped;
}

WrappedRun HardeningTest::startHeldAt(const std::string& syscalls, const std::string& path, int holdSeconds)
{
    // The delay sits at the exit of the call, so the kernel has already carried it out when the
    // hold begins. With -f the tool's other threads are traced too, and --seccomp-bpf lets calls
    // outside the list pass without a stop.
    return startWrapped("strace -f -qq -o /dev/null --seccomp-bpf -e trace=" + syscalls + " -P '" + path +
                        "' -e inject=" + syscalls + ":delay_exit=" + std::to_string(holdSeconds) +
                        "s:when=1 -- \"$TOOL\"");
}

WrappedRun HardeningTest::startOnReadOnlyDrive()
{
    // The inner shell gets the drive as $0 and the tool as $1. It changes into the drive again
    // because the inherited working directory still lies on the writable mount. Each step ends in
    // exec, so the tool keeps the script's number.
    return startWrapped("unshare --mount --propagation private /bin/sh -c "
                        "'mount -o bind,ro \"$0\" \"$0\" && cd \"$0\" && exec \"$1\"' \"$DRIVE\" \"$TOOL\"");
}

bool HardeningTest::waitUntilHeld(WrappedRun& wrapped, int timeoutSeconds)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    // When each thread was first seen stopped. A thread found stopped in every look from 0 ms on
    // counts as held at about 500 ms; ordinary tracing stops are much shorter.
    std::map<int, Clock::time_point> stoppedSince;
    while (Clock::now() < deadline) {
        if (wrapped.run->waitForExit(0))
            return false;
        const int pid = wrapped.toolPid();
        if (pid > 0) {
            std::map<int, Clock::time_point> stillStopped;
            const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
            try {
                for (Poco::DirectoryIterator it(tasks); it != Poco::DirectoryIterator(); ++it) {
                    const int tid = Poco::NumberParser::parse(it.name());
                    if (taskState(pid, tid) != 't')
                        continue;
                    const auto seen = stoppedSince.find(tid);
                    stillStopped[tid] = seen == stoppedSince.end() ? Clock::now() : seen->second;
                    if (Clock::now() - stillStopped[tid] >= std::chrono::milliseconds(500))
                        return true;
                }
            } catch (const Poco::Exception&) {
                // The process ended while it was looked at.
            }
            // Keeps only the threads found stopped in this round, so one that ran in between
            // starts again from zero.
            stoppedSince.swap(stillStopped);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool HardeningTest::waitUntil(const std::function<bool()>& done, int timeoutSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    // The condition is tested before the clock, so it is tried at least once even with a timeout
    // of zero.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void HardeningTest::killTool(WrappedRun& wrapped)
{
    const int pid = wrapped.toolPid();
    ASSERT_GT(pid, 0) << "the tool is not running";
    ASSERT_EQ(0, ::kill(pid, SIGKILL));
    // strace notices the death only when its delay has passed; it goes
    // once the tool is dead, so that it never lets the tool run on.
    if (wrapped.traced) {
        // The dead tool stays a zombie while strace sleeps through its delay, and isAlive counts
        // that as dead, so this wait need not last until the delay ends.
        EXPECT_TRUE(waitUntil([pid] { return !isAlive(pid); }, 10)) << "the tool did not die";
        ::kill(wrapped.scriptPid, SIGKILL);
    }
    ASSERT_TRUE(wrapped.run->waitForExit(30)) << "the killed tool's run did not end";
}

std::string HardeningTest::packageMd5(const std::string& packageName) const
{
    // Reads the package in the update folder at each call, so it must be published first, and
    // publishing other bytes changes the name workFolder gives.
    return md5OfFile(updateFolder() + packageName);
}

std::string HardeningTest::workFolder(const std::string& packageName) const
{
    return drive(".tmp/" + packageMd5(packageName));
}

// ---- The outcome ----------------------------------------------------------------------

void HardeningTest::expectOutcome(WrappedRun& wrapped, const Picture& expected, const std::string& name,
                                  bool progressDialog)
{
    const Window w = waitForWindow();
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_NE(0u, w) << "no window came";
    EXPECT_TRUE(waitForDialog(w, expected, name));
    const Area& button = progressDialog ? PROGRESS_BUTTON : INFO_OK_BUTTON;
    click(w, button.x + button.w / 2, button.y + button.h / 2);
    expectExit(*wrapped.run, 0);
}

} // namespace tw::test
