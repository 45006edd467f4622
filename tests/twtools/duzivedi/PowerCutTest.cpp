// The drive loses its power in the middle of a repair, on two kinds of
// drive. On ext4, a loop device, everything the tool wrote but had not yet
// synced is gone: the device is copied at the instant of the cut. On
// FAT32, through fusefat, every call the tool saw completed is kept and
// nothing else: fusefat writes each one through to its image, and the cut
// kills it. That is a stick under Windows' "quick removal", with no write
// cache, where only the order of the tool's steps counts.
//
// The tool is stopped right after a chosen change to the drive, the power
// cut, and the drive plugged in again. A run with the update folder out of
// reach must then say so, not "Tidewell repaired!", and leave every
// package whole: all of its files as before the repair or all as released,
// the user's files kept and a tool that starts. The next run (or, after an
// error, the one after) must show "Tidewell repaired!" and leave the drive
// as released.
//
// The moments come from a journal of one uncut repair on the same kind of
// drive: each change the tool makes to it has a number (PowerCutTrigger.c),
// the same in every run of the same release. TW_POWERCUT_CUTS sets how many
// cuts the moments of each kind share (by default 50 on ext4 and 30 on
// FAT32; the README's longer run takes 200 of each), TW_POWERCUT_FAT_CUTS
// the FAT32 drive's alone; TW_POWERCUT_ONLY ("17 230") re-runs chosen ones
// by their number in that kind's journal. A second release, one package
// listed for two folders, is cut the same way: its second folder unpacks
// while the first folder's mark still stands.
#include "DriveRelease.h"
#include "FatDrive.h"
#include "HardeningFixture.h"
#include "LoopDrive.h"
#include "MemoryFolder.h"

#include "ProcessRun.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TestPackage.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/NumberParser.h>
#include <Poco/String.h>
#include <Poco/StringTokenizer.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

using namespace tw::test;

namespace {

const std::string& TOOL = RELEASED_TOOL;
const std::string LOG_FILE = "tidewell_log.log";
// Room for the tool about four times over (the old one, the package, the
// unpacked new one, the previous copy kept) beside the release: a tool
// built with its debugging information is 12 MB, and a drive that fills up
// would fail the repair for a reason no cut caused.
const int DRIVE_MIB = 64;
// The smallest FAT32 with 4 KiB clusters is 256 MiB; its images are
// sparse, so they take only what was written.
const int FAT_DRIVE_MIB = 320;

// ---- The journal of a repair -----------------------------------------------------------------

/// One change the tool made to the drive, paths relative to the drive.
struct Change
{
    long number = 0;
    std::string call;
    std::string path;
    std::string to;
    std::string moment;
};

/// The moments of a repair, in the order a package goes through them.
const std::vector<std::string> MOMENTS = {"Download", "Unpack",        "Backup",           "Marker",
                                          "Moves",    "ToolSwap",      "MarkerRemoval",    "AfterTheLastDialog"};

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool isSync(const std::string& call)
{
    return call == "fsync" || call == "fdatasync" || call == "syncfs";
}

/// Where a path lies in a package's work folder: "" outside ".tmp/<md5>/",
/// else the part after it ("unpack/...", "backup-<key>/...", the package's name).
std::string inWorkFolder(const std::string& path)
{
    if (!startsWith(path, ".tmp/"))
        return "";
    const auto slash = path.find('/', 5);
    return slash == std::string::npos ? "" : path.substr(slash + 1);
}

/// The moment a change belongs to, told by the places it touches; a sync
/// of a folder belongs to what came before it.
std::string momentOf(const Change& c, const std::string& before)
{
    const std::string work = inWorkFolder(c.path);
    const bool toDrive = !c.to.empty() && !startsWith(c.to, ".tmp/");
    const bool removes = c.call == "unlink" || c.call == "rmdir" || c.call == "remove";
    const bool afterMoves = before == "Moves" || before == "ToolSwap" || before == "MarkerRemoval";
    if (c.path == TOOL || c.to == TOOL || c.path == ".tmp/" + TOOL || endsWith(c.path, "/tool.new") ||
        endsWith(c.to, "/tool.new"))
        return "ToolSwap";
    // The mark is written beside its place and renamed into it; written
    // again once the moves are through, it says the clean-up has begun.
    if (endsWith(c.path, ".installing") || endsWith(c.path, ".installing.new"))
        return removes || afterMoves ? "MarkerRemoval" : "Marker";
    // A package is unpacked as it downloads: the files written into the
    // extraction folder before the mark are a download under way or whole,
    // a part-unpacked download is what a cut there leaves. A file leaving
    // the folder once the moves have begun is the second half of a move;
    // the backup and the record leaving it are the work folder's clean-up,
    // before the marker goes.
    if (startsWith(work, "unpack"))
        return toDrive || (removes && before == "Moves") ? "Moves" : removes && afterMoves ? "MarkerRemoval" : "Unpack";
    if (startsWith(work, "backup"))
        return toDrive ? "Moves" : removes && afterMoves ? "MarkerRemoval" : "Backup";
    if (startsWith(inWorkFolder(c.to), "backup"))
        return "Backup";
    if (!work.empty())
        return removes ? "MarkerRemoval" : "Download";
    if (startsWith(c.path, ".tmp") || c.path.empty())
        return removes ? "MarkerRemoval" : isSync(c.call) && !before.empty() ? before : "Download";
    if (c.path == MAC_LEFTOVER)
        return "MarkerRemoval";
    return "Moves";
}

std::vector<Change> readJournal(const std::string& journalFile, const std::string& driveDir)
{
    std::vector<Change> changes;
    std::string before;
    for (const std::string& line : readLines(journalFile)) {
        Poco::StringTokenizer fields(line, "\t");
        if (fields.count() < 3)
            continue;
        Change c;
        c.number = Poco::NumberParser::parse(fields[0]);
        c.call = fields[1];
        auto relative = [&](std::string path) {
            for (auto dot = path.find("/./"); dot != std::string::npos; dot = path.find("/./"))
                path.erase(dot, 2);
            if (path + "/" == driveDir)
                return std::string();
            return startsWith(path, driveDir) ? path.substr(driveDir.size()) : path;
        };
        c.path = relative(fields[2]);
        if (fields.count() > 3)
            c.to = relative(fields[3]);
        c.moment = momentOf(c, before);
        before = c.moment;
        changes.push_back(c);
    }
    return changes;
}

std::string describe(const Change& c)
{
    return std::to_string(c.number) + " " + c.call + " " + (c.path.empty() ? "(drive)" : c.path) +
           (c.to.empty() ? "" : " -> " + c.to);
}

/// Spreads count cuts over the changes of each moment (the last dialog
/// takes one), first over those that give the device a new state: the
/// syncs where writes wait in memory until then (syncsFirst), else every
/// other change, where a sync adds nothing. Deterministic: the same
/// journal gives the same cuts.
std::map<std::string, std::vector<Change>> chooseCuts(const std::vector<Change>& journal, int count, bool syncsFirst)
{
    std::map<std::string, std::vector<Change>> byMoment;
    for (const Change& c : journal)
        byMoment[c.moment].push_back(c);
    std::map<std::string, std::vector<Change>> chosen;
    std::vector<std::string> open;
    for (const std::string& m : MOMENTS)
        if (m != "AfterTheLastDialog" && !byMoment[m].empty())
            open.push_back(m);
    int left = std::max(0, count - 1);
    std::map<std::string, int> share;
    // Equal shares; what a moment with few changes cannot take goes to the others.
    while (left > 0 && !open.empty()) {
        const int each = std::max(1, left / static_cast<int>(open.size()));
        std::vector<std::string> still;
        for (const std::string& m : open) {
            const int room = static_cast<int>(byMoment[m].size()) - share[m];
            const int taken = std::min({each, room, left});
            share[m] += taken;
            left -= taken;
            if (share[m] < static_cast<int>(byMoment[m].size()))
                still.push_back(m);
        }
        open.swap(still);
    }
    for (const auto& [m, n] : share) {
        std::vector<Change> states;
        std::vector<Change> others;
        for (const Change& c : byMoment[m])
            (isSync(c.call) == syncsFirst ? states : others).push_back(c);
        auto spread = [](const std::vector<Change>& from, int k, std::vector<Change>& into) {
            for (int i = 0; i < k; ++i)
                into.push_back(from[static_cast<std::size_t>((2 * i + 1) * from.size() / (2 * k))]);
        };
        const int fromStates = std::min(n, static_cast<int>(states.size()));
        spread(states, fromStates, chosen[m]);
        spread(others, n - fromStates, chosen[m]);
        std::sort(chosen[m].begin(), chosen[m].end(),
                  [](const Change& a, const Change& b) { return a.number < b.number; });
    }
    return chosen;
}

/// The cuts a kind of drive takes: TW_POWERCUT_CUTS sets them for every
/// kind, the kind's own variable (ownVariable, may be null) for it alone.
int cutsFromEnvironment(int byDefault, const char* ownVariable)
{
    int wanted = byDefault;
    for (const char* variable : {"TW_POWERCUT_CUTS", ownVariable}) {
        const char* set = variable ? std::getenv(variable) : nullptr;
        int n = 0;
        if (set && Poco::NumberParser::tryParse(set, n) && n > 0)
            wanted = n;
    }
    return wanted;
}

/// The cut numbers of TW_POWERCUT_ONLY; empty: all chosen ones.
std::set<long> onlyCuts()
{
    std::set<long> only;
    const char* set = std::getenv("TW_POWERCUT_ONLY");
    if (set)
        for (const std::string& n : Poco::StringTokenizer(set, " ,", Poco::StringTokenizer::TOK_IGNORE_EMPTY))
            only.insert(Poco::NumberParser::parse(n));
    return only;
}

// ---- Processes -----------------------------------------------------------------------------

/// Whether every thread of a process is stopped (by SIGSTOP): none is left
/// in the middle of a system call that could still write.
bool allStopped(int pid)
{
    bool any = false;
    try {
        for (Poco::DirectoryIterator it("/proc/" + std::to_string(pid) + "/task"); it != Poco::DirectoryIterator();
             ++it) {
            const std::string stat = readFile(it->path() + "/stat");
            const auto close = stat.rfind(')');
            if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'T')
                return false;
            any = true;
        }
    } catch (const Poco::Exception&) {
        return false;
    }
    return any;
}

enum class Outcome
{
    Repaired,    // the progress dialog's "Tidewell repaired!"
    NothingToDo, // the information dialog's "Tidewell repaired!"
    Error,       // the progress dialog's error texts
    Failed,      // the repair-failed information dialog
    None         // no window, or one that shows none of these
};

const char* nameOf(Outcome o)
{
    switch (o) {
    case Outcome::Repaired:
        return "repaired";
    case Outcome::NothingToDo:
        return "nothing to do";
    case Outcome::Error:
        return "error texts";
    case Outcome::Failed:
        return "repair failed";
    case Outcome::None:
        break;
    }
    return "no outcome";
}

// ---- The drives ----------------------------------------------------------------------------

/// A copy of an image that keeps its holes: a FAT32 image is mostly empty.
void copyImage(const std::string& from, const std::string& to)
{
    const ProcessResult copied = runProcess("cp", {"--sparse=always", from, to});
    if (copied.exitCode != 0)
        throw std::runtime_error("cannot copy " + from + ": " + copied.err);
}

/// A drive whose power the test cuts. The drive as laid out stays in an
/// image in memory; each run that is cut gets a fresh copy of it, mounted
/// at the drive folder.
class CutDrive
{
public:
    virtual ~CutDrive() = default;

    /// "ext4" or "FAT32", in messages and the kept journal's name.
    virtual std::string kind() const = 0;
    /// Whether this machine can make, mount and cut such a drive.
    virtual bool available() const = 0;
    /// How many cuts the moments share.
    virtual int cutsWanted() const = 0;
    /// Whether writes wait in memory until a sync, so that only a sync
    /// gives the device a new state, and a cut may find the file system's
    /// journal committed.
    virtual bool writesWaitForSync() const = 0;
    /// Makes the empty drive and plugs it in to be laid out.
    virtual void plugInEmpty() = 0;
    /// Plugs in a fresh copy of the drive as it was laid out.
    virtual void plugInLaidOut() = 0;
    /// Cuts the power, with every writer stopped: the drive holds from
    /// now on what the cut leaves. True when the machine's writeback may
    /// have saved what the tool left unsynced, which makes the cut useless.
    virtual bool cut(bool commitFirst) = 0;
    /// Plugs in the drive as the last cut left it.
    virtual void plugInAfterCut() = 0;
    virtual void unplug() = 0;
};

/// ext4 on a loop device, whose content at the instant of the cut is what
/// the device had been given: unsynced data stays behind in memory.
class Ext4Drive : public CutDrive
{
public:
    /// Images below work, mounted at folder (both ending in "/").
    Ext4Drive(const std::string& work, const std::string& folder)
        : work(work)
        , folder(folder)
    {
    }

    ~Ext4Drive() override
    {
        canary.reset();
        mounted.reset();
        images.reset();
    }

    std::string kind() const override { return "ext4"; }
    bool available() const override { return LoopDrive::available(); }
    int cutsWanted() const override { return cutsFromEnvironment(50, nullptr); }
    bool writesWaitForSync() const override { return true; }

    void plugInEmpty() override
    {
        Poco::File(work + "images").createDirectories();
        Poco::File(work + "canary").createDirectories();
        images = std::make_unique<MemoryFolder>(work + "images", 4 * DRIVE_MIB + 64);
        LoopDrive::makeImage(image("drive.img"), DRIVE_MIB);
        LoopDrive::makeImage(image("canary.img"), 8);
        mounted = std::make_unique<LoopDrive>(image("drive.img"), folder);
    }

    void plugInLaidOut() override
    {
        copyImage(image("drive.img"), image("live.img"));
        mounted = std::make_unique<LoopDrive>(image("live.img"), folder);
        armCanary();
    }

    /// With commitFirst, the file system's journal is committed just
    /// before the cut, as its own timer or another program's fsync may do
    /// on a real drive: every rename and removal so far reaches the device,
    /// but no data that was not synced (the syncing of the tool's log asks
    /// for the commit; the log is not looked at).
    bool cut(bool commitFirst) override
    {
        if (commitFirst) {
            const int log = ::open((folder + LOG_FILE).c_str(), O_RDONLY | O_CLOEXEC);
            EXPECT_GE(log, 0) << "the tool wrote no log to sync";
            if (log >= 0) {
                EXPECT_EQ(0, ::fsync(log));
                ::close(log);
            }
        }
        mounted->photograph(image("cut.img"));
        return canary->writesDone() != canaryWrites;
    }

    void plugInAfterCut() override { mounted = std::make_unique<LoopDrive>(image("cut.img"), folder); }

    void unplug() override { mounted.reset(); }

private:
    std::string image(const std::string& name) const { return *images / name; }

    /// A dirty file on a file system of its own that nobody syncs: if the
    /// device sees a write before the cut, writeback (old pages, or a sync
    /// by some other program) may also have saved what the tool left unsynced.
    void armCanary()
    {
        canary.reset();
        copyImage(image("canary.img"), image("canary-live.img"));
        canary = std::make_unique<LoopDrive>(image("canary-live.img"), work + "canary");
        writeFile(work + "/canary/dirty", randomBytes(64 * 1024, 16));
        canaryWrites = canary->writesDone();
    }

    std::string work;
    std::string folder;
    std::unique_ptr<MemoryFolder> images;
    std::unique_ptr<LoopDrive> mounted;
    std::unique_ptr<LoopDrive> canary;
    long canaryWrites = 0;
};

/// FAT32 through fusefat, which the cut kills: the image keeps every
/// change the tool saw completed, as a stick without a write cache does.
class Fat32Drive : public CutDrive
{
public:
    /// Images below work, mounted at folder (both ending in "/").
    Fat32Drive(const std::string& work, const std::string& folder)
        : work(work)
        , folder(folder)
    {
    }

    ~Fat32Drive() override
    {
        mounted.reset();
        images.reset();
    }

    std::string kind() const override { return "FAT32"; }
    bool available() const override { return FatDrive::available(); }
    int cutsWanted() const override { return cutsFromEnvironment(30, "TW_POWERCUT_FAT_CUTS"); }
    bool writesWaitForSync() const override { return false; }

    void plugInEmpty() override
    {
        Poco::File(work + "images").createDirectories();
        images = std::make_unique<MemoryFolder>(work + "images", 2 * FAT_DRIVE_MIB + 64);
        FatDrive::makeImage(image("drive.img"), FAT_DRIVE_MIB);
        mounted = std::make_unique<FatDrive>(image("drive.img"), folder);
    }

    void plugInLaidOut() override
    {
        copyImage(image("drive.img"), image("live.img"));
        mounted = std::make_unique<FatDrive>(image("live.img"), folder);
    }

    bool cut(bool) override
    {
        mounted->cutPower();
        return false;
    }

    void plugInAfterCut() override { mounted = std::make_unique<FatDrive>(image("live.img"), folder); }

    void unplug() override { mounted.reset(); }

private:
    std::string image(const std::string& name) const { return *images / name; }

    std::string work;
    std::string folder;
    std::unique_ptr<MemoryFolder> images;
    std::unique_ptr<FatDrive> mounted;
};

// ---- The test ------------------------------------------------------------------------------

/// fusefat's name for a file removed while open, as the old tool is when
/// its new copy takes its name; it goes when closed, but a cut keeps it on
/// the image where a drive of the kernel's or Windows' would keep nothing.
bool isFuseHidden(const std::string& path)
{
    return startsWith(path.substr(path.rfind('/') + 1), ".fuse_hidden");
}

/// A launcher file's path on the drive.
std::string onDrive(const LauncherPackage& p, const std::string& name)
{
    return p.directory == "." ? name : p.directory + "/" + name;
}

/// What one cut left: how many runs it took to repair, the files lost
/// (missing, or holding neither their old bytes nor the release's), the
/// files not as released, and whether writeback may have saved what the
/// tool left unsynced. Offline: what the run without the update folder
/// left, the files lost and the packages neither old nor new.
struct CutResult
{
    int runs = 0;
    int lost = 0;
    int notAsReleased = 0;
    bool rescued = false;
    int lostOffline = 0;
    int mixedOffline = 0;
};

class PowerCutTest : public HardeningTest, public ::testing::WithParamInterface<std::string>
{
protected:
    /// The kind of drive whose power is cut.
    virtual std::unique_ptr<CutDrive> makeDrive() { return std::make_unique<Ext4Drive>(work.path(), drive()); }
    /// The release on the drive (1) and the one published (2).
    virtual std::vector<LauncherPackage> release(int number) const { return driveRelease(number); }
    /// What tells the release's journal and summary lines from the others'.
    virtual std::string releaseTag() const { return ""; }

    void SetUp() override
    {
        oldRelease = release(1);
        newRelease = release(2);
        stick = makeDrive();
        if (!stick->available())
            GTEST_SKIP() << stick->kind() << " drives, their mounts and cuts need root";
        stick->plugInEmpty();
        HardeningTest::SetUp();
        layOutDrive();
        stick->unplug();
        const ReleaseListing listing = listingOf(newRelease);
        publish(listing.published);
        for (const LauncherPackage& p : listing.listedAgain)
            listAgain(p.name, p.directory);
        startServer();
    }

    void TearDown() override
    {
        stick.reset();
        HardeningTest::TearDown();
    }

    /// Writes a file as a new one: fusefat frees the clusters of a file
    /// opened with O_TRUNC but keeps its size, so an overwritten file would
    /// read as garbage.
    void place(const std::string& relative, const std::string& bytes)
    {
        if (exists(drive(relative)))
            Poco::File(drive(relative)).remove();
        writeFile(drive(relative), bytes);
    }

    void layOutDrive()
    {
        place(".lib/tidewell.properties", "log_level=8\n");
        for (const LauncherPackage& p : oldRelease)
            if (p.name != "help.zip") // a folder the repair has to make
                for (const auto& [name, bytes] : p.files)
                    place(onDrive(p, name), bytes);
        // FAT has no rights to set: every file is executable there.
        if (!Poco::File(drive(TOOL)).canExecute())
            Poco::File(drive(TOOL)).setExecutable(true);
        place(MAC_LEFTOVER, "older mac launcher part");
        place("My documents/notes.txt", "the user's own file");
        place("jre/lib/user.properties", "a file of the user's among the runtime's");
        before = driveFiles();
        reference = withPackages(before, newRelease);
        const bool bringsTheBundle = std::any_of(newRelease.begin(), newRelease.end(),
                                                 [](const LauncherPackage& p) { return p.name == "Tidewell.app.zip"; });
        if (bringsTheBundle)
            reference.erase(MAC_LEFTOVER);
        // Drawn now: a picture needs the drive's texts and no window of the tool's.
        pictures = {{Outcome::Repaired, repairedResult()},
                    {Outcome::NothingToDo, repairedInfo()},
                    {Outcome::Error, errorResult()},
                    {Outcome::Failed, repairFailedInfo()}};
    }

    /// Starts the tool numbering its changes into journal, stopped after
    /// the change numbered stopAt (0: never).
    WrappedRun startNumbered(const std::string& journal, long stopAt)
    {
        return startWrapped("env LD_PRELOAD='" + std::string(POWER_CUT_TRIGGER) + "' TW_CUT_DRIVE='" + drive() +
                            "' TW_CUT_IGNORE='" + drive(LOG_FILE) + "' TW_CUT_JOURNAL='" + journal +
                            "' TW_CUT_AT=" + std::to_string(stopAt) + " \"$TOOL\"");
    }

    /// The outcome the tool's window comes to, within a minute.
    Outcome waitForOutcome(Window& w)
    {
        w = waitForWindow();
        if (w == 0)
            return Outcome::None;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            Picture shown(0, 0);
            try {
                shown = probe().grab(w);
            } catch (const std::runtime_error&) {
                return Outcome::None;
            }
            for (const auto& [outcome, picture] : pictures)
                if (differingPixels(shown, picture) == 0)
                    return outcome;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return Outcome::None;
    }

    /// Runs the tool on the drive to its outcome, and ends it with OK.
    Outcome runToOutcome()
    {
        WrappedRun run = startWrapped("\"$TOOL\"");
        Window w = 0;
        const Outcome outcome = waitForOutcome(w);
        if (outcome != Outcome::None)
            endWithOk(run, w, outcome);
        return outcome;
    }

    /// Presses the one button of the outcome's dialog; the tool must end with 0.
    void endWithOk(WrappedRun& run, Window w, Outcome outcome)
    {
        const bool progress = outcome == Outcome::Repaired || outcome == Outcome::Error;
        const Area& button = progress ? PROGRESS_BUTTON : INFO_OK_BUTTON;
        click(w, button.x + button.w / 2, button.y + button.h / 2);
        expectExit(*run.run, 0);
    }

    /// The drive's tool is a whole copy of one release's and can be started.
    bool toolStarts() const
    {
        const std::string digest = md5OfFile(drive(TOOL));
        return (digest == md5Hex(toolOfRelease(1)) || digest == md5Hex(toolOfRelease(2))) &&
               Poco::File(drive(TOOL)).canExecute();
    }

    /// Counts the files of the released drive that are lost or not as
    /// released, and fails for each with what came before (label).
    void countFiles(const std::string& label, CutResult& result) const
    {
        const DriveFiles now = driveFiles();
        for (const auto& [path, digest] : reference) {
            const auto found = now.find(path);
            if (found != now.end() && found->second == digest)
                continue;
            ++result.notAsReleased;
            const auto old = before.find(path);
            const bool lost = found == now.end() || old == before.end() || found->second != old->second;
            result.lost += lost ? 1 : 0;
            ADD_FAILURE() << label << ": " << path << (lost ? " is lost" : " is not as released");
        }
    }

    /// Fails for each package whose files are neither all as before the
    /// repair (a file it did not have then still missing) nor all as
    /// released, and for each file of the user's that is not as it was;
    /// counts the files lost and the packages mixed.
    void expectWholePackages(const std::string& label, CutResult& result) const
    {
        const DriveFiles now = driveFiles();
        std::set<std::string> launcherFiles;
        for (const LauncherPackage& p : newRelease) {
            bool allOld = true;
            bool allNew = true;
            std::string states;
            for (const auto& [name, bytes] : p.files) {
                const std::string path = onDrive(p, name);
                launcherFiles.insert(path);
                const auto found = now.find(path);
                const auto old = before.find(path);
                const bool isOld = found == now.end() ? old == before.end()
                                                      : old != before.end() && found->second == old->second;
                const bool isNew = found != now.end() && found->second == md5Hex(bytes);
                allOld = allOld && isOld;
                allNew = allNew && isNew;
                result.lostOffline += isOld || isNew ? 0 : 1;
                states += "\n    " + path + ": " +
                          (isNew             ? "new"
                           : isOld           ? (found == now.end() ? "absent, as before" : "old")
                           : found == now.end() ? "MISSING"
                                                : "NEITHER OLD NOR NEW");
            }
            if (allOld || allNew)
                continue;
            ++result.mixedOffline;
            ADD_FAILURE() << label << ": " << p.name << " is neither the old release's nor the new one's:" << states;
        }
        for (const auto& [path, digest] : before) {
            if (launcherFiles.count(path) != 0 || path == MAC_LEFTOVER)
                continue;
            const auto found = now.find(path);
            if (found != now.end() && found->second == digest)
                continue;
            ++result.lostOffline;
            ADD_FAILURE() << label << ": the user's " << path << (found == now.end() ? " is lost" : " changed");
        }
    }

    /// The run after a cut with the update folder gone from its host: it
    /// must say that it cannot read the folder and leave every package
    /// whole, whatever it settled from the drive alone. The host answers
    /// 404, which no try mends: a host that cannot be reached at all is
    /// tried again for about 30 s (UpdateFolderFailureTest shows it), and
    /// that for each of the cuts would take the stage's time, while the
    /// recovery before the first request is the same either way.
    void runWithoutTheUpdateFolder(const std::string& label, CutResult& result)
    {
        const std::string folder = updateFolder();
        const std::string away = folder.substr(0, folder.size() - 1) + ".away";
        Poco::File(folder).renameTo(away);
        const Outcome outcome = runToOutcome();
        Poco::File(away).renameTo(folder);
        const std::string offline = label + ", the run without the update folder";
        EXPECT_EQ(Outcome::Failed, outcome) << offline << " showed " << nameOf(outcome);
        expectWholePackages(offline, result);
        EXPECT_TRUE(toolStarts()) << offline << " left a tool that cannot be started";
    }

    std::vector<std::string> workLeft() const
    {
        std::vector<std::string> left;
        if (exists(drive(".tmp")))
            Poco::File(drive(".tmp")).list(left);
        left.erase(std::remove(left.begin(), left.end(), TOOL), left.end());
        return left;
    }

    /// The uncut repair, numbering its changes, to its last dialog. With
    /// cut, the power goes right then: the drive must already be as
    /// released, the run without the update folder change nothing, and
    /// the next run find nothing to do.
    std::vector<Change> recordRepair(bool cut, CutResult& result)
    {
        const std::string journal = work / "journal.txt";
        stick->plugInLaidOut();
        WrappedRun run = startNumbered(journal, 0);
        Window w = 0;
        const Outcome outcome = waitForOutcome(w);
        EXPECT_EQ(Outcome::Repaired, outcome) << "the uncut repair showed " << nameOf(outcome);
        if (outcome == Outcome::None)
            return {};
        if (cut) {
            const std::string label = "after the last dialog";
            ::kill(run.toolPid(), SIGSTOP);
            cutOff(run, result);
            stick->plugInAfterCut();
            countFiles(label, result);
            EXPECT_TRUE(toolStarts()) << label << " the drive's tool cannot be started";
            runWithoutTheUpdateFolder(label, result);
            const Outcome next = runToOutcome();
            ++result.runs;
            EXPECT_EQ(Outcome::NothingToDo, next) << "the run after the last dialog showed " << nameOf(next);
        } else {
            endWithOk(run, w, outcome);
        }
        stick->unplug();
        const std::vector<Change> changes = readJournal(journal, drive());
        keepJournal(changes);
        return changes;
    }

    /// With the tool stopped, cuts the drive's power, ends the tool and
    /// unplugs the drive.
    void cutOff(WrappedRun& run, CutResult& result, bool commitFirst = false)
    {
        const int pid = run.toolPid();
        ASSERT_TRUE(waitUntil([&] { return allStopped(pid); }, 30)) << "the tool did not stop";
        result.rescued = stick->cut(commitFirst);
        killTool(run);
        stick->unplug();
    }

    /// The numbered changes with their moments, beside the test's pictures,
    /// to choose cuts from by hand (TW_POWERCUT_ONLY).
    void keepJournal(const std::vector<Change>& changes) const
    {
        Poco::File(E2E_ARTIFACTS_DIR).createDirectories();
        const std::string tag = releaseTag().empty() ? "" : "-" + releaseTag();
        const std::string suffix = tag + (stick->kind() == "ext4" ? "" : "-" + Poco::toLower(stick->kind()));
        std::ofstream out(std::string(E2E_ARTIFACTS_DIR) + "/power-cut-journal" + suffix + ".txt");
        for (const Change& c : changes)
            out << c.moment << "\t" << describe(c) << "\n";
    }

    /// Cuts the power right after change c and plugs the drive in again;
    /// runs the tool once without the update folder, then with it until it
    /// says the drive is repaired (twice at most). With commitFirst the
    /// journal is committed just before the cut.
    CutResult cutAt(const Change& c, bool commitFirst)
    {
        const std::string label = "after cut " + describe(c) + (commitFirst ? " (journal committed)" : "");
        CutResult result;
        const std::string cutJournal = work / "cut-journal.txt";
        for (int attempt = 1; attempt <= 3; ++attempt) {
            if (exists(cutJournal))
                Poco::File(cutJournal).remove();
            stick->plugInLaidOut();
            WrappedRun run = startNumbered(cutJournal, c.number);
            if (!waitUntil([&] { return run.run->waitForExit(0) || allStopped(run.toolPid()); }, 120) ||
                run.run->hasEnded()) {
                ADD_FAILURE() << "the tool never made change " << describe(c);
                stick->unplug();
                return result;
            }
            cutOff(run, result, commitFirst);
            // The cut is where it was meant to be only if this run made the
            // same changes as the recorded one, and none after.
            const std::vector<Change> made = readJournal(cutJournal, drive());
            EXPECT_TRUE(!made.empty() && describe(made.back()) == describe(c))
                << "the tool stopped after change " << (made.empty() ? "(none)" : describe(made.back()))
                << ", not after " << describe(c);
            if (!result.rescued)
                break;
            std::cout << "   cut " << c.number << ": writeback reached the devices before the cut, cutting again\n";
        }
        stick->plugInAfterCut();
        EXPECT_TRUE(toolStarts()) << label << " the drive's tool cannot be started";
        runWithoutTheUpdateFolder(label, result);
        Outcome outcome = Outcome::None;
        while (result.runs < 2 && outcome != Outcome::Repaired && outcome != Outcome::NothingToDo) {
            outcome = runToOutcome();
            ++result.runs;
        }
        EXPECT_TRUE(outcome == Outcome::Repaired || outcome == Outcome::NothingToDo)
            << label << " the last run showed " << nameOf(outcome);
        countFiles(label, result);
        EXPECT_TRUE(toolStarts()) << label << " and the runs after it, the drive's tool cannot be started";
        const DriveFiles now = driveFiles();
        for (const auto& [path, digest] : now)
            EXPECT_TRUE(reference.count(path) == 1 || isFuseHidden(path)) << label << ": " << path << " was left over";
        EXPECT_EQ(std::vector<std::string>{}, workLeft()) << label << ": left in .tmp";
        stick->unplug();
        return result;
    }

    /// The test of one moment: its cuts, each with the runs after it, and
    /// a summary line.
    void cutThroughTheMoment(const std::string& moment)
    {
        const bool afterTheLastDialog = moment == "AfterTheLastDialog";
        CutResult last;
        const std::vector<Change> journal = recordRepair(afterTheLastDialog, last);
        ASSERT_FALSE(journal.empty()) << "the uncut repair made no change to the drive";

        std::vector<CutResult> results;
        if (afterTheLastDialog) {
            results.push_back(last);
        } else {
            const std::map<std::string, std::vector<Change>> chosen =
                chooseCuts(journal, stick->cutsWanted(), stick->writesWaitForSync());
            const std::set<long> only = onlyCuts();
            const auto mine = chosen.find(moment);
            const std::vector<Change> cuts = mine == chosen.end() ? std::vector<Change>{} : mine->second;
            for (std::size_t i = 0; i < cuts.size(); ++i) {
                const Change& c = cuts[i];
                if (!only.empty() && only.count(c.number) == 0)
                    continue;
                // Every second cut of a moment finds the journal committed.
                const bool commitFirst = stick->writesWaitForSync() && i % 2 == 1;
                results.push_back(cutAt(c, commitFirst));
                const CutResult& r = results.back();
                std::cout << "   cut " << describe(c) << (commitFirst ? " (journal committed)" : "")
                          << ": without the update folder " << r.lostOffline << " files lost, " << r.mixedOffline
                          << " packages mixed; then " << r.runs << (r.runs == 1 ? " run" : " runs") << ", "
                          << r.lost << " files lost, " << r.notAsReleased << " not as released"
                          << (r.rescued ? ", writeback reached the devices" : "") << "\n";
            }
        }
        int lost = 0, notAsReleased = 0, rescued = 0, lostOffline = 0, mixedOffline = 0;
        for (const CutResult& r : results) {
            lost += r.lost;
            notAsReleased += r.notAsReleased;
            rescued += r.rescued ? 1 : 0;
            lostOffline += r.lostOffline;
            mixedOffline += r.mixedOffline;
        }
        std::cout << "power cuts, " << stick->kind() << (releaseTag().empty() ? "" : ", " + releaseTag()) << ", "
                  << moment << ": " << results.size()
                  << (results.size() == 1 ? " cut; " : " cuts; ") << "without the update folder " << lostOffline
                  << " files lost, " << mixedOffline << " packages mixed; then " << lost << " files lost, "
                  << notAsReleased << " not as released";
        if (rescued > 0)
            std::cout << "; " << rescued << " cut after writeback had reached the devices";
        std::cout << " (" << journal.size() << " changes in a repair)\n";
        RecordProperty("cuts", static_cast<int>(results.size()));
        RecordProperty("files_lost", lost + lostOffline);
        RecordProperty("packages_mixed_offline", mixedOffline);
    }

    std::vector<LauncherPackage> oldRelease;
    std::vector<LauncherPackage> newRelease;
    DriveFiles before;
    DriveFiles reference;
    std::vector<std::pair<Outcome, Picture>> pictures;
    std::unique_ptr<CutDrive> stick;
};

/// The same cuts on a FAT32 stick.
class FatPowerCutTest : public PowerCutTest
{
protected:
    std::unique_ptr<CutDrive> makeDrive() override { return std::make_unique<Fat32Drive>(work.path(), drive()); }
};

/// One package listed for two folders, each of which must end all old or
/// all new: the second folder unpacks while the first one's mark, which
/// lists the same files, still stands.
class TwoFolderPowerCutTest : public PowerCutTest
{
protected:
    std::vector<LauncherPackage> release(int number) const override { return twoFolderRelease(number); }
    std::string releaseTag() const override { return "two-folders"; }
};

class TwoFolderFatPowerCutTest : public TwoFolderPowerCutTest
{
protected:
    std::unique_ptr<CutDrive> makeDrive() override { return std::make_unique<Fat32Drive>(work.path(), drive()); }
};

/// The tool is the same in both releases: nothing of it is swapped.
std::vector<std::string> twoFolderMoments()
{
    std::vector<std::string> moments = MOMENTS;
    moments.erase(std::find(moments.begin(), moments.end(), "ToolSwap"));
    return moments;
}

} // namespace

TEST_P(PowerCutTest, TheNextRunsLeaveTheDriveAsReleased)
{
    cutThroughTheMoment(GetParam());
}

TEST_P(FatPowerCutTest, TheNextRunsLeaveTheDriveAsReleased)
{
    cutThroughTheMoment(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Moments, PowerCutTest, ::testing::ValuesIn(MOMENTS),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });
INSTANTIATE_TEST_SUITE_P(Moments, FatPowerCutTest, ::testing::ValuesIn(MOMENTS),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST_P(TwoFolderPowerCutTest, EachFolderOfThePackageEndsAllOldOrAllNew)
{
    cutThroughTheMoment(GetParam());
}

TEST_P(TwoFolderFatPowerCutTest, EachFolderOfThePackageEndsAllOldOrAllNew)
{
    cutThroughTheMoment(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Moments, TwoFolderPowerCutTest, ::testing::ValuesIn(twoFolderMoments()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });
INSTANTIATE_TEST_SUITE_P(Moments, TwoFolderFatPowerCutTest, ::testing::ValuesIn(twoFolderMoments()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// The simulation itself: what was synced outlives a cut, what was not is
// lost; with the journal committed just before the cut, renames and new
// names outlive it too, but not the bytes that were never synced. Were
// writeback to rescue unsynced data, the power-cut tests could not tell a
// missing sync.
struct SimulatedCut
{
    const char* name;
    bool commitFirst;
};

void PrintTo(const SimulatedCut& cut, std::ostream* out)
{
    *out << cut.name;
}

class PowerCutSimulationTest : public ::testing::TestWithParam<SimulatedCut>
{
};

TEST_P(PowerCutSimulationTest, OnlyWhatWasSyncedOrCommittedOutlivesACut)
{
    if (!LoopDrive::available())
        GTEST_SKIP() << "loop devices and mounts need root";
    TempDir dir;
    Poco::File(dir / "images").createDirectories();
    Poco::File(dir / "drive").createDirectories();
    MemoryFolder images(dir / "images", 64);
    const std::string image = images / "drive.img";
    const std::string cut = images / "cut.img";
    LoopDrive::makeImage(image, 16);

    const std::string bytes = randomBytes(100 * 1024, 5);
    auto sync = [](const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(0, ::fsync(fd));
        ::close(fd);
    };
    auto writeSynced = [&](const std::string& path) {
        writeFile(path, bytes);
        sync(path);
        sync(dir / "drive");
    };
    bool rescued = true;
    for (int attempt = 1; attempt <= 3 && rescued; ++attempt) {
        LoopDrive live(image, dir / "drive");
        writeSynced(dir / "drive/synced");
        writeSynced(dir / "drive/old-name");
        writeSynced(dir / "drive/other");
        const long writes = live.writesDone();
        writeFile(dir / "drive/never-synced", bytes);
        Poco::File(dir / "drive/old-name").renameTo(dir / "drive/new-name");
        // A sync by some other program would have written everything.
        rescued = live.writesDone() != writes;
        if (GetParam().commitFirst) {
            writeFile(dir / "drive/other", "changed");
            sync(dir / "drive/other");
        }
        live.photograph(cut);
    }
    ASSERT_FALSE(rescued) << "writeback reached the device each time";

    LoopDrive after(cut, dir / "drive");
    EXPECT_EQ(bytes, readFile(dir / "drive/synced"));
    EXPECT_EQ("", readFile(dir / "drive/never-synced")) << "unsynced bytes outlived the cut";
    const bool renamed = GetParam().commitFirst;
    EXPECT_EQ(renamed, exists(dir / "drive/new-name"));
    EXPECT_EQ(!renamed, exists(dir / "drive/old-name"));
    EXPECT_EQ(bytes, readFile(dir / (renamed ? "drive/new-name" : "drive/old-name")));
}

INSTANTIATE_TEST_SUITE_P(Cuts, PowerCutSimulationTest,
                         ::testing::Values(SimulatedCut{"AtTheLastSync", false},
                                           SimulatedCut{"WithTheJournalCommitted", true}),
                         [](const ::testing::TestParamInfo<SimulatedCut>& info) { return info.param.name; });

// On FAT32 the cut is fusefat's end: every change it answered is in the
// image, a file still open included. Were it to keep some in memory, the
// FAT cuts would lose what a stick without a write cache keeps.
TEST(FatPowerCutSimulationTest, EveryCompletedChangeOutlivesACut)
{
    if (!FatDrive::available())
        GTEST_SKIP() << "FAT drives need root, /dev/fuse, mkfs.fat and fusefat";
    TempDir dir;
    Poco::File(dir / "images").createDirectories();
    Poco::File(dir / "drive").createDirectories();
    MemoryFolder images(dir / "images", FAT_DRIVE_MIB + 16);
    const std::string image = images / "drive.img";
    FatDrive::makeImage(image, FAT_DRIVE_MIB);

    const std::string bytes = randomBytes(100 * 1024, 5);
    {
        FatDrive live(image, dir / "drive");
        writeFile(dir / "drive/written", bytes);
        writeFile(dir / "drive/old-name", bytes);
        Poco::File(dir / "drive/old-name").renameTo(dir / "drive/new-name");
        writeFile(dir / "drive/removed", bytes);
        Poco::File(dir / "drive/removed").remove();
        Poco::File(dir / "drive/folder").createDirectories();
        writeFile(dir / "drive/folder/inner", bytes);
        const int open = ::open((dir / "drive/still-open").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(open, 0);
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::write(open, bytes.data(), bytes.size()));
        live.cutPower();
        ::close(open);
    }

    FatDrive after(image, dir / "drive");
    EXPECT_EQ(bytes, readFile(dir / "drive/written"));
    EXPECT_FALSE(exists(dir / "drive/old-name"));
    EXPECT_EQ(bytes, readFile(dir / "drive/new-name"));
    EXPECT_FALSE(exists(dir / "drive/removed"));
    EXPECT_EQ(bytes, readFile(dir / "drive/folder/inner"));
    EXPECT_EQ(bytes, readFile(dir / "drive/still-open"));
}
