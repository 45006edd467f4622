// A repair killed with SIGKILL at one chosen moment, then run again to its
// end. Whatever the moment, the drive must keep a tool that starts, and the
// second run must leave it exactly as the release has it: every package
// file byte for byte, the user's files untouched, nothing else left over.
// strace holds the tool right after the system call that marks the moment,
// so the kill lands there every time.
#include "HardeningFixture.h"

#include "TestFiles.h"
#include "TestPackage.h"

#include <Poco/File.h>

#include <optional>

using namespace tw::test;

namespace {

const std::string TOOL = "duzivedi";
/// A file's bytes reach it through any of these, as the library chooses.
const std::string WRITES = "write,writev,pwrite64";
/// A file changes its name or gets a second one through any of these; strace
/// matches them by their first path.
const std::string RENAMES = "rename,renameat,renameat2";
const std::string LINKS = "link,linkat";

/// The tool of a release: the end-to-end build, with a release note
/// appended after the first so that each release's copy differs.
std::string toolOfRelease(int number)
{
    static const std::string built = readFile(E2E_TOOL);
    return number == 1 ? built : built + "\n# release " + std::to_string(number) + "\n";
}

/// A launcher release: the same files in every release, other bytes.
std::vector<LauncherPackage> releaseNumber(int n)
{
    const unsigned seed = static_cast<unsigned>(n) * 100;
    LauncherPackage runtime{"Tidewell-runtime.zip", "jre", "lib/rt.jar",
                            {{"lib/rt.jar", randomBytes(1024 * 1024, seed + 1)},
                             {"bin/java", randomBytes(32 * 1024, seed + 2)},
                             {"release", "JAVA_VERSION=\"17.0." + std::to_string(n) + "\"\n"}}};
    for (const char* jar : {"a", "b", "c", "d", "e"})
        runtime.files["lib/ext/" + std::string(jar) + ".jar"] = randomBytes(16 * 1024, seed + 10 + jar[0]);
    return {
        {"Tidewell-launcher.zip", ".", "Tidewell.jar",
         {{"Tidewell.jar", randomBytes(128 * 1024, seed + 3)},
          {"Tidewell.exe", randomBytes(64 * 1024, seed + 4)},
          {"Tidewell_linux.bat", "#!/bin/sh\n# release " + std::to_string(n) + "\nexec jre/bin/java -jar Tidewell.jar\n"}}},
        runtime,
        {"Tidewell.app.zip", "Tidewell.app", "Contents/Info.plist",
         {{"Contents/Info.plist", "<plist><string>" + std::to_string(n) + "</string></plist>\n"},
          {"Contents/MacOS/Tidewell", randomBytes(32 * 1024, seed + 5)}}},
        {"duzivedi.zip", ".", TOOL, {{TOOL, toolOfRelease(n)}}},
    };
}

/// Parts of an older mac launcher that installing the bundle removes.
const char* const MAC_LEFTOVERS[] = {
    "Tidewell.app/Contents/Resources/Java/twbootstrap.jar",
    "Tidewell.app/Contents/MacOS/JavaApplicationStub",
};

/// A place on the drive, named the way the repair names it.
enum class Place
{
    Package,  // the downloaded package in its work folder
    Part,     // the download under way, kept in the work folder until it is whole
    Unpacked, // below the package's extraction folder, where it is unpacked as it comes
    Record,    // the record of that unpacking
    NewRecord, // the record while it is written, before it is renamed into place
    Backup,   // below the package's backup folder, with the package's directory
    Marker,   // the mark of an installation under way
    NewMarker, // the mark while it is written, before it is renamed into place
    Drive,     // below the drive folder
    ToolAside, // the tool's copy in the working folder
    NewTool,   // the tool's new copy, waiting in its work folder
    Work       // the package's work folder, whose descriptor the syncs of its installation use
};

/// A call that fails once, as on a file that cannot be replaced.
struct Failure
{
    std::string syscalls;
    Place place;
    std::string relative;
};

/// The moment of a kill: right after the when-th call, on the tool's
/// worker, of one of syscalls on a place. Optionally, one call of other
/// syscalls on another place of the same package fails first.
struct Moment
{
    const char* name;
    std::string syscalls;
    Place place;
    std::string package;
    std::string relative;
    int when = 1;
    std::optional<Failure> failing = std::nullopt;
    /// The first run had done everything: the next one has nothing to do.
    bool allDone = false;
};

void PrintTo(const Moment& moment, std::ostream* os)
{
    *os << moment.name;
}

class CutOffRepairTest : public HardeningTest, public ::testing::WithParamInterface<Moment>
{
protected:
    void SetUp() override
    {
        HardeningTest::SetUp();
        writeProperties("log_level=8\n");
        install(oldRelease);
        Poco::File(drive(TOOL)).setExecutable(true);
        for (const char* leftover : MAC_LEFTOVERS)
            writeFile(drive(leftover), "older mac launcher part");
        writeFile(drive("My notes.txt"), "the user's own file");
        writeFile(drive("jre/lib/user.properties"), "a file of the user's among the runtime's");
        publish(newRelease);
        startServer();

        reference = withPackages(driveFiles(), newRelease);
        for (const char* leftover : MAC_LEFTOVERS)
            reference.erase(leftover);
    }

    std::string locate(Place place, const std::string& packageName, const std::string& relative) const
    {
        const LauncherPackage& p = package(newRelease, packageName);
        const std::string underDirectory = p.directory == "." ? relative : p.directory + "/" + relative;
        switch (place) {
        case Place::Package:
            return workFolder(packageName) + "/" + packageName;
        case Place::Part:
            return workFolder(packageName) + "/" + packageName + ".part";
        case Place::Unpacked:
            return workFolder(packageName) + "/unpack/" + relative;
        case Place::Record:
            return workFolder(packageName) + "/" + packageName + ".unpacking";
        case Place::NewRecord:
            return workFolder(packageName) + "/" + packageName + ".unpacking.new";
        case Place::Backup:
            return workFolder(packageName) + "/backup-" + md5Hex(p.directory).substr(0, 12) + "/" + underDirectory;
        case Place::Marker:
            return workFolder(packageName) + ".installing";
        case Place::NewMarker:
            return workFolder(packageName) + ".installing.new";
        case Place::Drive:
            return drive(relative);
        case Place::ToolAside:
            return drive(".tmp/" + TOOL);
        case Place::NewTool:
            return workFolder(packageName) + "/tool.new";
        case Place::Work:
            return workFolder(packageName);
        }
        return "";
    }

    /// Starts the tool held at the moment.
    WrappedRun startHeld(const Moment& m)
    {
        const std::string held = locate(m.place, m.package, m.relative);
        std::string command = "strace -f -qq -o /dev/null --seccomp-bpf -e trace=" + m.syscalls +
                              (m.failing ? "," + m.failing->syscalls : "") + " -P '" + held + "'";
        if (m.failing)
            command += " -P '" + locate(m.failing->place, m.package, m.failing->relative) + "' -e inject=" +
                       m.failing->syscalls + ":error=EPERM:when=1";
        command += " -e inject=" + m.syscalls + ":delay_exit=60s:when=" + std::to_string(m.when) + " -- \"$TOOL\"";
        return startWrapped(command);
    }

    /// The tool on the drive is one of the releases' and can be started.
    void expectToolInPlace()
    {
        const std::string digest = md5OfFile(drive(TOOL));
        EXPECT_TRUE(digest == md5Hex(toolOfRelease(1)) || digest == md5Hex(toolOfRelease(2)))
            << "the drive's tool is missing or incomplete";
        EXPECT_TRUE(Poco::File(drive(TOOL)).exists() && Poco::File(drive(TOOL)).canExecute())
            << "the drive's tool cannot be started";
    }

    /// What is left in the working folder: at most the previous copy of the tool.
    void expectNoWorkLeft()
    {
        std::vector<std::string> left;
        if (exists(drive(".tmp")))
            Poco::File(drive(".tmp")).list(left);
        for (const std::string& name : left)
            EXPECT_EQ(TOOL, name) << "left in .tmp: " << name;
    }

    const std::vector<LauncherPackage> oldRelease = releaseNumber(1);
    const std::vector<LauncherPackage> newRelease = releaseNumber(2);
    DriveFiles reference;
};

} // namespace

TEST_P(CutOffRepairTest, TheNextRunLeavesTheDriveAsReleased)
{
    // Drawn while no window of the tool's is on the screen to be mistaken for it.
    const bool allDone = GetParam().allDone;
    const Picture repaired = allDone ? repairedInfo() : repairedResult();
    WrappedRun first = startHeld(GetParam());
    // The tool is held for a minute right after the call; until then the
    // run may show its dialog, download and install as usual.
    ASSERT_TRUE(waitUntil([&] { return logHas("Update available"); })) << "the first run did not start its update";
    ASSERT_TRUE(waitUntilHeld(first, 120)) << "the tool never reached the moment";
    killTool(first);
    expectToolInPlace();
    if (HasFailure())
        return;

    WrappedRun second = startWrapped("\"$TOOL\"");
    expectOutcome(second, repaired, allDone ? "repaired-dialog" : "repaired-result", !allDone);

    EXPECT_EQ(reference, driveFiles());
    expectToolInPlace();
    expectNoWorkLeft();
}

INSTANTIATE_TEST_SUITE_P(
    Moments, CutOffRepairTest,
    ::testing::Values(
        // Packages are unpacked as they come: a download under way is its
        // first files in the unpack folder.
        Moment{"DownloadingTheFirstPackage", WRITES, Place::Unpacked, "Tidewell-launcher.zip", "Tidewell.jar"},
        Moment{"DownloadingALaterPackage", WRITES, Place::Unpacked, "Tidewell-runtime.zip", "lib/rt.jar", 2},
        Moment{"Unpacking", "openat", Place::Unpacked, "Tidewell-runtime.zip", "lib/rt.jar"},
        // The package's files whole and checked, their record on its way.
        Moment{"TheUnpackingRecorded", RENAMES, Place::NewRecord, "Tidewell-runtime.zip", ""},
        Moment{"MarkedAsUnderWay", "openat", Place::NewMarker, "Tidewell-runtime.zip", ""},
        // The new files, their record and the mark on their way to the device, before anything of the drive moves.
        Moment{"TheNewFilesReachingTheDevice", "syncfs", Place::Work, "Tidewell-runtime.zip", "", 1},
        Moment{"BackingUp", LINKS + "," + RENAMES, Place::Drive, "Tidewell-runtime.zip", "jre/lib/rt.jar"},
        Moment{"ATopFileReplaced", RENAMES, Place::Unpacked, "Tidewell-launcher.zip", "Tidewell.exe"},
        Moment{"AFileRenamedIntoPlace", RENAMES, Place::Unpacked, "Tidewell-runtime.zip", "lib/rt.jar"},
        // The third sync of the package's installation: after the moves, before the mark goes.
        Moment{"TheMovesReachingTheDevice", "syncfs", Place::Work, "Tidewell-runtime.zip", "", 3},
        // The move of the runtime's release note fails; the restore renames
        // it back and then looks whether its backup name is gone (the third
        // look at that name, after the backup's and the restore's listing).
        Moment{"RestoringAfterAFailedMove", "newfstatat", Place::Backup, "Tidewell-runtime.zip", "release", 3,
               Failure{RENAMES, Place::Unpacked, "release"}},
        Moment{"DeletingTheWorkFolder", "unlink", Place::Record, "Tidewell-runtime.zip", ""},
        Moment{"ClearingTheMark", "unlink", Place::Marker, "Tidewell-runtime.zip", ""},
        Moment{"CleaningTheMacBundle", "unlink", Place::Drive, "Tidewell.app.zip",
               "Tidewell.app/Contents/Resources/Java/twbootstrap.jar"},
        // A cut in the last package's swap: the next run finishes it from the
        // drive before its check, which then finds nothing to do.
        Moment{"SettingItsOldCopyAside", LINKS, Place::Drive, "duzivedi.zip", TOOL, 1, std::nullopt, true},
        Moment{"MovingItself", RENAMES, Place::NewTool, "duzivedi.zip", "", 1, std::nullopt, true},
        // The mark, the backup, the moves, then the swap's own sync.
        Moment{"TheSwapReachingTheDevice", "syncfs", Place::Work, "duzivedi.zip", "", 4, std::nullopt, true},
        // The last sync of the run, on the drive's folder, before the outcome is shown.
        Moment{"TheLastSync", "syncfs", Place::Drive, "duzivedi.zip", "", 1, std::nullopt, true}),
    [](const ::testing::TestParamInfo<Moment>& info) { return info.param.name; });
