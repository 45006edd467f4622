// What the Windows build does on its own, run under Wine: it replaces its
// own running .exe, puts back from the backup a package whose file is in
// use or read-only, marks the work and library folders and the Linux
// scripts hidden, loads the typeface from a drive folder named in any
// script, carries its icon, repairs a drive in folders named in several
// scripts, names Windows 10 and 11 in its log, and a repair killed while
// it swaps itself for its new copy is completed by the next run.
#include "E2eFixture.h"

#include "ProcessRun.h"
#include "TestFiles.h"
#include "TestPackage.h"
#include "UiTestDrive.h"

#include <Poco/File.h>
#include <Poco/NumberParser.h>
#include <Poco/String.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <dirent.h>
#include <signal.h>

using namespace tw::test;

namespace {

const std::string TOOL = "duzivedi.exe";

/// The tool of a release: the end-to-end build, with a release note
/// appended after the first (Windows runs a program with bytes after its
/// image all the same), so that each release's copy differs.
std::string toolOfRelease(int number)
{
    static const std::string built = readFile(E2E_TOOL);
    return number == 1 ? built : built + "\n# release " + std::to_string(number) + "\n";
}

/// The flags Windows reports for a file, through its own "attrib".
std::string attributesOf(const std::string& path)
{
    std::map<std::string, std::string> env = wineEnvironment();
    const ProcessResult result = runProcess(E2E_WINE_LOADER, {"attrib", windowsPath(path)}, "", env);
    // "A    H       Z:\...": the flags stand before the path.
    const auto at = result.out.find("Z:\\");
    return at == std::string::npos ? "?" : Poco::trim(result.out.substr(0, at));
}

bool isHidden(const std::string& path)
{
    return attributesOf(path).find('H') != std::string::npos;
}

/// A process's status line value ("TracerPid", "PPid"); -1 when it is gone.
int statusField(int pid, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0)
            return Poco::NumberParser::parse(Poco::trim(line.substr(field.size() + 1)));
    return -1;
}

/// Every process that strace traces: the tool, Wine's server and Wine's
/// helpers that started under it.
std::vector<int> tracedBy(int tracer)
{
    std::vector<int> traced;
    DIR* proc = ::opendir("/proc");
    while (dirent* entry = ::readdir(proc)) {
        int pid = 0;
        if (Poco::NumberParser::tryParse(entry->d_name, pid) && statusField(pid, "TracerPid") == tracer)
            traced.push_back(pid);
    }
    ::closedir(proc);
    return traced;
}

/// Whether a process is in a tracing stop inside rename, renameat or
/// renameat2 (x86-64's numbers), as strace holds it while it delays one.
bool isStoppedInRename(int pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    if (readFile(proc + "/stat").find(") t ") == std::string::npos)
        return false;
    std::istringstream syscall(readFile(proc + "/syscall"));
    long number = -1;
    syscall >> number;
    return number == 82 || number == 264 || number == 316;
}

class WindowsToolTest : public E2eTest
{
protected:
    void SetUp() override
    {
        E2eTest::SetUp();
        writeProperties("log_level=8\n");
        install(oldRelease);
        writeFile(drive("My notes.txt"), "the user's own file");
    }

    /// A run that needs nothing: the repaired dialog, ended with Escape.
    void expectNothingToDo()
    {
        const Picture repaired = repairedInfo();
        runToOutcome(repaired, "repaired-dialog", "Escape");
    }

    void expectInstalled(const std::vector<LauncherPackage>& packages)
    {
        for (const LauncherPackage& p : packages)
            for (const auto& [name, bytes] : p.files) {
                const std::string path = drive(p.directory == "." ? name : p.directory + "/" + name);
                EXPECT_TRUE(readFile(path) == bytes) << path << " is not the released file";
            }
        EXPECT_EQ("the user's own file", readFile(drive("My notes.txt")));
    }

    /// The launcher release of these tests, the tool's own package last.
    static std::vector<LauncherPackage> releaseNumber(int n, const std::string& tool = TOOL)
    {
        std::vector<LauncherPackage> packages = launcherRelease();
        for (LauncherPackage& p : packages)
            for (auto& [name, bytes] : p.files)
                if (n > 1)
                    bytes += "\nrelease " + std::to_string(n);
        packages.push_back({"duzivedi.zip", ".", tool, {{tool, toolOfRelease(n)}}});
        return packages;
    }

    const std::vector<LauncherPackage> oldRelease = releaseNumber(1);
    const std::vector<LauncherPackage> newRelease = releaseNumber(2);
};

} // namespace

TEST_F(WindowsToolTest, ItReplacesItsOwnRunningExeAndTheNewCopyStartsOnTheNextRun)
{
    publish(newRelease);
    startServer();
    runToOutcome(repairedResult(), "repaired-result");

    expectInstalled(newRelease);
    // A running program can be renamed but not replaced: the old copy went aside.
    EXPECT_TRUE(readFile(drive(".tmp/" + TOOL)) == toolOfRelease(1)) << "the old copy is not set aside";
    EXPECT_TRUE(logHas("Updater finished"));

    expectNothingToDo();
    EXPECT_TRUE(readFile(toolFile()) == toolOfRelease(2));
}

// A package whose file cannot be replaced fails as a whole: what it had
// already replaced comes back from its backup, and the blocked file keeps
// its bytes.
TEST_F(WindowsToolTest, APackageWhoseFileIsInUseOrReadOnlyIsPutBackFromItsBackup)
{
    struct Obstacle
    {
        const char* name;
        bool running; // a program running from the file, or the file read-only
    };
    for (const Obstacle& obstacle : {Obstacle{"in use", true}, Obstacle{"read-only", false}}) {
        SCOPED_TRACE(obstacle.name);
        // The launcher's .exe is a running Windows program here (Windows
        // keeps a running program's file from being written or deleted).
        const std::string blocker = readFile(E2E_DIALOGS_PROGRAM);
        writeFile(drive("Tidewell.exe"), blocker);
        writeFile(drive("Tidewell.jar"), "damaged launcher");
        std::unique_ptr<ToolRun> running;
        if (obstacle.running) {
            running = std::make_unique<ToolRun>(E2E_WINE_LOADER, drive(), wineEnvironment(),
                                                std::vector<std::string>{drive("Tidewell.exe"), "wait"});
        } else {
            // Wine shows a file without write permission as read-only.
            Poco::File(drive("Tidewell.exe")).setWriteable(false);
        }
        publish(newRelease);
        if (!server)
            startServer();
        runToOutcome(errorResult(), std::string("error-result-") + (obstacle.running ? "in-use" : "read-only"));

        EXPECT_TRUE(readFile(drive("Tidewell.exe")) == blocker) << "the blocked file was changed";
        EXPECT_EQ("damaged launcher", readFile(drive("Tidewell.jar"))) << "the replaced file did not come back";
        EXPECT_TRUE(logHas("Updater finished"));
        running.reset();
        Poco::File(drive("Tidewell.exe")).setWriteable(true);
        wineSession().restart();
    }
}

// Windows looks for a program named without a folder beside the running
// .exe first: an attrib.exe on the drive must never run for the tool.
TEST_F(WindowsToolTest, TheWorkAndLibraryFoldersAndTheLinuxScriptsAreHiddenWithoutRunningAProgramOfTheDrive)
{
    writeFile(drive("Tidewell.jar"), "damaged launcher");
    Poco::File(E2E_WINDOWS_HELPER).copyTo(drive("attrib.exe"));
    publish(oldRelease);
    startServer();
    runToOutcome(repairedResult(), "repaired-result");

    EXPECT_FALSE(exists(drive("attrib.exe.ran"))) << "the drive's attrib.exe ran";
    EXPECT_TRUE(isHidden(drive("Tidewell_linux.bat")));
    EXPECT_FALSE(isHidden(drive("Tidewell.jar"))) << "only the tool's choice of files is hidden";
    // Wine shows every name starting with a dot as hidden, whatever its
    // attributes, so these two pass under Wine even without the tool;
    // Windows shows the attribute alone.
    EXPECT_TRUE(isHidden(drive(".tmp")));
    EXPECT_TRUE(isHidden(drive(".lib")));
}

// ---- Files that other programs hold ------------------------------------------------
//
// An antivirus scanner or the search indexer opens a file for a moment,
// without sharing its deletion: Windows then refuses to rename a file over
// it. The helper holds the installed launcher from before the run until the
// test lets it go, once the tool has met it.

namespace {

class HeldFileTest : public WindowsToolTest
{
protected:
    /// Holds the drive's file until release(); returns once it is held.
    void hold(const std::string& relative)
    {
        Poco::File(signals).createDirectories();
        // Its output goes to a file: Wine's services, started on demand
        // while it runs, would keep pipes of it open for the whole test.
        holder = std::make_unique<ToolRun>(
            "/bin/sh", work.path(), wineEnvironment(),
            std::vector<std::string>{"-c", "exec \"$0\" \"$@\" >\"" + signals + "/output\" 2>&1", E2E_WINE_LOADER,
                                     E2E_WINDOWS_HELPER, "hold", windowsPath(drive(relative)), windowsPath(signals)});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!exists(signals + "/held") && std::chrono::steady_clock::now() < deadline && !holder->hasEnded())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(exists(signals + "/held")) << readFile(signals + "/output");
    }

    void release()
    {
        writeFile(signals + "/release", "");
        ASSERT_TRUE(holder->waitForExit(30));
    }

    /// Waits until the tool has found the file held and waits for it.
    bool toolWaitsForAHeldFile()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            for (const std::string& message : logMessages())
                if (message.rfind("Waiting for a file held by another program", 0) == 0)
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    const std::string signals = work / "signals";
    std::unique_ptr<ToolRun> holder;
};

} // namespace

TEST_F(HeldFileTest, AFileHeldForTwoSecondsDoesNotFailTheRepair)
{
    writeFile(drive("Tidewell.jar"), "damaged launcher");
    publish(oldRelease);
    startServer();
    const Picture repaired = repairedResult();
    hold("Tidewell.jar");

    auto run = startTool();
    const Window w = waitForWindow();
    ASSERT_NE(0u, w);
    ASSERT_TRUE(toolWaitsForAHeldFile());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    release();
    EXPECT_TRUE(waitForDialog(w, repaired, "repaired-result"));
    pressKey(w, 100, 500, "Return");
    expectExit(*run, 0);

    expectInstalled(oldRelease);
    EXPECT_FALSE(exists(drive(".tmp/" + md5OfFile(updateFolder() + "Tidewell-launcher.zip"))))
        << "the work folder was left";
}

TEST_F(HeldFileTest, AFileHeldLongerThanTheToolWaitsFailsItsPackageWhichIsPutBack)
{
    const std::string oldExe = readFile(drive("Tidewell.exe"));
    writeFile(drive("Tidewell.jar"), "damaged launcher");
    publish(newRelease);
    startServer();
    const Picture failed = errorResult();
    hold("Tidewell.jar");

    auto run = startTool();
    const Window w = waitForWindow();
    ASSERT_NE(0u, w);
    EXPECT_TRUE(waitForDialog(w, failed, "error-result"));
    release();
    pressKey(w, 100, 500, "Return");
    expectExit(*run, 0);

    EXPECT_EQ("damaged launcher", readFile(drive("Tidewell.jar")));
    EXPECT_TRUE(readFile(drive("Tidewell.exe")) == oldExe) << "the package's other files were not put back";
    EXPECT_TRUE(logHas("Updater finished"));
}

// ---- Started through a short path -------------------------------------------------
//
// Windows gives a program the path it was started by, 8.3 short names and
// all (TIDEWE~1\DUZIVE~1.EXE, from an old shortcut or a script). The tool
// must still know its own file in a package that brings a new copy of it:
// Windows never lets a running program's file be replaced. Wine spells the
// folders of that path out in full and shortens only the file's own name,
// so the tool has a name longer than 8.3 here.

TEST_F(WindowsToolTest, AToolStartedThroughItsShortPathStillReplacesItsOwnExe)
{
    const std::string tool = "Tidewell Repair.exe";
    Poco::File(toolFile()).renameTo(drive(tool));
    const std::vector<LauncherPackage> release = releaseNumber(2, tool);
    publish(release);
    startServer();
    const ProcessResult shortened =
        runProcess(E2E_WINE_LOADER, {E2E_WINDOWS_HELPER, "short-path", windowsPath(drive(tool))}, "", wineEnvironment());
    ASSERT_EQ(0, shortened.exitCode) << shortened.out;
    const std::string shortPath = Poco::trim(shortened.out);
    ASSERT_EQ(std::string::npos, shortPath.find(tool)) << "Wine gave no short name: " << shortPath;
    const Picture repaired = repairedResult();

    ToolRun run(E2E_WINE_LOADER, drive(), wineEnvironment(), {shortPath});
    const Window w = waitForWindow();
    ASSERT_NE(0u, w);
    EXPECT_TRUE(waitForDialog(w, repaired, "repaired-result")) << readFile(drive("tidewell_log.log"));
    pressKey(w, 100, 500, "Return");
    ASSERT_TRUE(run.waitForExit(60));
    EXPECT_EQ(0, run.exitCode());

    expectInstalled(release);
    EXPECT_TRUE(readFile(drive(tool)) == toolOfRelease(2)) << "the new copy did not take the tool's place";
}

// The typeface comes from a drive folder whose name is outside any one
// code page; the dialog is compared with one drawn with the typeface and
// must differ from one drawn without it. The window carries the icon at
// both sizes.
TEST_F(WindowsToolTest, AFolderNamedInAnyScriptGetsItsTypefaceAndTheWindowItsIcon)
{
    const std::string folder = drive("Tidewell Ünïcødé 文字/");
    UiTestDrive fonts;
    fonts.writeDeliciousFonts();
    for (const char* font : {"delicious.ttf", "delicious-bold.ttf"})
        writeFile(folder + ".lib/" + font, readFile(fonts.libDir() + "/" + font));
    writeFile(folder + ".lib/tidewell.properties", "log_level=8\n");
    for (const LauncherPackage& p : oldRelease)
        for (const auto& [name, bytes] : p.files)
            writeFile(folder + (p.directory == "." ? name : p.directory + "/" + name), bytes);
    publish(oldRelease);
    startServer();
    DialogPictures withTypeface(folder + ".lib");
    const Picture expected = withTypeface.info(EnglishTexts::REPAIRED_HEADING, EnglishTexts::REPAIRED_1, "");
    const Picture plain = repairedInfo();
    EXPECT_NE(0, differingPixels(expected, plain)) << "the typeface changes nothing drawn";

    ToolRun run(E2E_WINE_LOADER, folder, wineEnvironment(), {folder + TOOL});
    const Window w = waitForWindow();
    ASSERT_NE(0u, w);
    EXPECT_TRUE(waitForDialog(w, expected, "repaired-dialog-with-typeface"))
        << readFile(folder + "tidewell_log.log");

    const std::vector<unsigned long> icon = probe().iconProperty(w);
    std::vector<std::pair<unsigned long, unsigned long>> sizes;
    for (std::size_t at = 0; at + 2 <= icon.size(); at += 2 + icon[at] * icon[at + 1])
        sizes.emplace_back(icon[at], icon[at + 1]);
    EXPECT_NE(sizes.end(), std::find(sizes.begin(), sizes.end(), std::make_pair(256ul, 256ul)));
    EXPECT_NE(sizes.end(), std::find(sizes.begin(), sizes.end(), std::make_pair(16ul, 16ul)));

    pressKey(w, 100, 500, "Escape");
    ASSERT_TRUE(run.waitForExit(60));
    EXPECT_EQ(0, run.exitCode());
    EXPECT_EQ("Tidewell dir = " + windowsPath(folder) + "\r\n", run.out());
    EXPECT_TRUE(readFile(folder + "tidewell_log.log").find("Tidewell directory: " + windowsPath(folder)) !=
                std::string::npos);
}

// A new user's drive lies in folders named in three scripts at once; the
// repair works there, its log kept there and naming that folder.
TEST_F(WindowsToolTest, ADriveInFoldersNamedInThreeScriptsIsRepairedAndItsLogNamesThem)
{
    const std::string folder = drive("Łukasz Żółć/Документы/Tidewell 日本/");
    writeFile(folder + ".lib/tidewell.properties", "log_level=8\n");
    for (const LauncherPackage& p : oldRelease)
        for (const auto& [name, bytes] : p.files)
            writeFile(folder + (p.directory == "." ? name : p.directory + "/" + name), bytes);
    writeFile(folder + "Tidewell.jar", "damaged launcher");
    Poco::File(folder + "Tidewell.exe").remove();
    publish(newRelease);
    startServer();
    const Picture repaired = repairedResult();

    ToolRun run(E2E_WINE_LOADER, folder, wineEnvironment(), {folder + TOOL});
    const Window w = waitForWindow();
    ASSERT_NE(0u, w);
    EXPECT_TRUE(waitForDialog(w, repaired, "repaired-result")) << readFile(folder + "tidewell_log.log");
    pressKey(w, 100, 500, "Return");
    ASSERT_TRUE(run.waitForExit(60));
    EXPECT_EQ(0, run.exitCode());

    for (const LauncherPackage& p : newRelease)
        for (const auto& [name, bytes] : p.files) {
            const std::string path = folder + (p.directory == "." ? name : p.directory + "/" + name);
            EXPECT_TRUE(readFile(path) == bytes) << path << " is not the released file";
        }
    EXPECT_TRUE(readFile(folder + ".tmp/" + TOOL) == toolOfRelease(1)) << "the old copy of the tool is not set aside";
    EXPECT_EQ("Tidewell dir = " + windowsPath(folder) + "\r\n", run.out());
    const std::string log = readFile(folder + "tidewell_log.log");
    EXPECT_NE(std::string::npos, log.find("Tidewell directory: " + windowsPath(folder))) << log;
    EXPECT_NE(std::string::npos, log.find("Updater finished")) << log;
    EXPECT_FALSE(exists(drive("tidewell_log.log"))) << "the log went outside the drive's folder";
}

// ---- The system the log names ------------------------------------------------------
//
// Wine answers as the Windows its prefix is set to (the value "Version"
// under HKCU\Software\Wine) and, as Windows 8.1 and later do, as Windows 8
// to a program whose manifest does not name the newer system. Wine 8.0 has
// no setting for Windows 11; without a "Version" value it answers as the
// system that HKLM's "Windows NT\CurrentVersion" records, where Windows 11
// records itself as 10.0, build 22000 and later.

namespace {

struct RegistryValue
{
    std::string key;
    std::string name;
    std::string data; // empty: no such value
};

ProcessResult reg(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "reg");
    return runProcess(E2E_WINE_LOADER, arguments, "", wineEnvironment());
}

/// The data of a string value, empty when there is none.
std::string registryString(const std::string& key, const std::string& name)
{
    const ProcessResult result = reg({"query", key, "/v", name});
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string word, type;
        if (words >> word >> type && word == name && type == "REG_SZ") {
            std::string data;
            std::getline(words, data);
            return Poco::trim(data);
        }
    }
    return "";
}

void setRegistryValue(const RegistryValue& value)
{
    const ProcessResult result =
        value.data.empty() ? reg({"delete", value.key, "/v", value.name, "/f"})
                           : reg({"add", value.key, "/v", value.name, "/t", "REG_SZ", "/d", value.data, "/f"});
    if (!value.data.empty() && result.exitCode != 0)
        throw std::runtime_error("cannot set " + value.key + "\\" + value.name + ": " + result.out + result.err);
}

/// Sets registry values of the Wine prefix for as long as it lives, and
/// then puts back what they were.
class PrefixRegistry
{
public:
    explicit PrefixRegistry(const std::vector<RegistryValue>& values)
    {
        for (const RegistryValue& value : values) {
            before.push_back({value.key, value.name, registryString(value.key, value.name)});
            setRegistryValue(value);
        }
    }

    ~PrefixRegistry()
    {
        for (auto value = before.rbegin(); value != before.rend(); ++value)
            setRegistryValue(*value);
    }

    PrefixRegistry(const PrefixRegistry&) = delete;
    PrefixRegistry& operator=(const PrefixRegistry&) = delete;

private:
    std::vector<RegistryValue> before;
};

const std::string WINE_KEY = "HKCU\\Software\\Wine";
const std::string SYSTEM_KEY = "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion";

} // namespace

TEST_F(WindowsToolTest, TheLogNamesWindows10And11AsTheSystemAnswers)
{
    struct System
    {
        const char* name;
        std::vector<RegistryValue> prefix;
        const char* line;
    };
    const std::vector<System> systems = {
        {"win10", {{WINE_KEY, "Version", "win10"}}, "|Windows 10|10.0|"},
        {"Windows 11's own record",
         {{WINE_KEY, "Version", ""},
          {SYSTEM_KEY, "CurrentVersion", "10.0"},
          {SYSTEM_KEY, "CurrentBuildNumber", "22000"},
          {SYSTEM_KEY, "CSDVersion", ""}},
         "|Windows 11|10.0|"},
    };
    publish(oldRelease);
    startServer();
    const Picture repaired = repairedInfo();
    for (const System& system : systems) {
        SCOPED_TRACE(system.name);
        wineSession().restart();
        const PrefixRegistry prefix(system.prefix);
        if (exists(drive("tidewell_log.log")))
            Poco::File(drive("tidewell_log.log")).remove();
        auto run = startTool();
        const Window w = waitForWindow();
        ASSERT_NE(0u, w);
        EXPECT_TRUE(waitForDialog(w, repaired, "repaired-dialog"));
        pressKey(w, 100, 500, "Escape");
        expectExit(*run, 0);

        const std::vector<std::string> messages = logMessages();
        const auto line = std::find_if(messages.begin(), messages.end(),
                                       [](const std::string& m) { return m.rfind("duzivedi ", 0) == 0; });
        ASSERT_NE(messages.end(), line) << readFile(drive("tidewell_log.log"));
        EXPECT_NE(std::string::npos, line->find(system.line)) << *line;
    }
    wineSession().restart();
}

// ---- Killed while it swaps itself ----------------------------------------------------
//
// Under Wine the renames are made by Wine's server on behalf of the tool,
// so strace holds the server at the chosen rename while the tool waits for
// it, and the test then kills the tool and Wine's server, as a power cut
// would. Between the two renames (the old copy leaving the tool's name, the
// new one taking it) no copy has the name: Windows cannot replace a running
// program's file, and a cut there leaves the drive without a tool to start.

namespace {

struct SwapMoment
{
    const char* name;
    const char* hold; // delay_enter: before the rename; delay_exit: after it
    bool newCopy;     // the new copy's rename, or the old copy's
};

void PrintTo(const SwapMoment& moment, std::ostream* os)
{
    *os << moment.name;
}

class CutOffSwapTest : public WindowsToolTest, public ::testing::WithParamInterface<SwapMoment>
{
protected:
    /// The renames run in Wine's server: a fresh one is started under
    /// strace with the tool.
    std::unique_ptr<ToolRun> startHeld(const SwapMoment& m)
    {
        wineSession().restart();
        const std::string path = m.newCopy ? drive(".tmp/" + md5OfFile(updateFolder() + "duzivedi.zip") + "/tool.new")
                                           : toolFile();
        const std::string renames = "rename,renameat,renameat2";
        return std::make_unique<ToolRun>(
            "/usr/bin/strace", drive(), wineEnvironment(),
            std::vector<std::string>{"-f", "-qq", "-o", "/dev/null", "--seccomp-bpf", "-e", "trace=" + renames, "-P",
                                     path, "-e", "inject=" + renames + ":" + m.hold + "=60s:when=1", "--",
                                     E2E_WINE_LOADER, toolFile()});
    }
};

} // namespace

TEST_P(CutOffSwapTest, TheNextRunLeavesTheDriveAsReleased)
{
    const SwapMoment& moment = GetParam();
    publish(newRelease);
    startServer();
    auto first = startHeld(moment);
    // Held: a traced process stays stopped in a rename while the tool waits
    // for it. Wine's processes also stop briefly as they start, and a
    // loaded machine can stretch that past one look: only a rename counts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    auto stopped = [&] {
        std::set<int> pids;
        for (int pid : tracedBy(first->pid()))
            if (isStoppedInRename(pid))
                pids.insert(pid);
        return pids;
    };
    bool held = false;
    while (!held && std::chrono::steady_clock::now() < deadline && !first->waitForExit(0)) {
        const std::set<int> before = stopped();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const std::set<int> after = stopped();
        held = std::any_of(before.begin(), before.end(), [&](int pid) { return after.count(pid) > 0; });
    }
    ASSERT_TRUE(held) << "the tool never reached the moment";
    for (int pid : tracedBy(first->pid()))
        ::kill(pid, SIGKILL);
    ::kill(first->pid(), SIGKILL);
    ASSERT_TRUE(first->waitForExit(30));
    wineSession().restart();
    ASSERT_TRUE(exists(toolFile())) << "the drive has no tool to start";

    // Every other package was installed before the swap, and the tool's own
    // is finished from the drive before the update folder is asked: the run
    // then finds nothing to do.
    expectNothingToDo();
    const std::vector<std::string> logged = logMessages();
    const auto finished = std::find_if(logged.begin(), logged.end(), [](const std::string& message) {
        return message.rfind("Finishing the installation of duzivedi.zip cut off in ", 0) == 0;
    });
    ASSERT_NE(logged.end(), finished) << "the next run did not finish the installation that was cut off";
    EXPECT_EQ(logged.end(), std::find_if(finished, logged.end(), [](const std::string& message) {
                  return message.rfind("Downloading ", 0) == 0;
              })) << "the next run downloaded again";
    expectInstalled(newRelease);
    EXPECT_TRUE(readFile(toolFile()) == toolOfRelease(2));
    std::vector<std::string> left;
    Poco::File(drive(".tmp")).list(left);
    EXPECT_EQ(std::vector<std::string>{TOOL}, left) << "only the previous copy of the tool stays in .tmp";
}

INSTANTIATE_TEST_SUITE_P(Moments, CutOffSwapTest,
                         ::testing::Values(SwapMoment{"SettingItsOldCopyAside", "delay_enter", false},
                                           SwapMoment{"ItsNewCopyTakingItsPlace", "delay_exit", true}),
                         [](const ::testing::TestParamInfo<SwapMoment>& info) { return info.param.name; });
