/*
 * Runs the repair tool as a user would meet it: a drive with damaged or whole files, an update
 * folder served over HTTPS, and a window on a private X server. SetUp prepares the surroundings; a
 * test then installs files on the drive, publishes a release, starts the server and starts the
 * tool. Edits of the published catalogue come between publish and the tool's start, since they
 * rewrite the file that twpublish made. The outcome is judged from the tool's window, compared
 * with pictures drawn in this process, and from its exit code, output, log and files.
 */
#include "E2eFixture.h"

#include "FileListEdits.h"
#include "PrivateNetwork.h"
#include "ProcessRun.h"
#include "TestFiles.h"
#include "TestPackage.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/StringTokenizer.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tw::test {

// The reference pictures are drawn from these texts and compared pixel by pixel, so a change of
// the tool's English wording has to be made here too.
const std::string EnglishTexts::REPAIRED_HEADING = "Tidewell repaired!";
const std::string EnglishTexts::REPAIRED_1 = "Repair process complete, you can run the Tidewell application now";
const std::string EnglishTexts::REPAIRING_HEADING = "Repairing Tidewell";
const std::string EnglishTexts::REPAIRING_1 = "We are repairing your Tidewell";
const std::string EnglishTexts::REPAIRING_2 = "This should only take a couple of minutes";
const std::string EnglishTexts::REPAIRING_ERROR = "There was an error during the repair process.";
const std::string EnglishTexts::REPAIRING_ERROR_2 =
    "Please try again, but if you keep seeing this message let us know at " + std::string(E2E_SUPPORT_URL);
const std::string EnglishTexts::REPAIRING_RETRY_1 = "The connection was interrupted, we are trying again";
const std::string EnglishTexts::REPAIRING_RETRY_2 = "This should only take a moment";
const std::string EnglishTexts::ONE_INSTANCE_HEADING = "The duzivedi application is already running!";
const std::string EnglishTexts::ONE_INSTANCE_1 = "We can't run more than one duzivedi instance at the same time";
const std::string EnglishTexts::TW_RUNNING_HEADING = "The Tidewell application is running";
const std::string EnglishTexts::TW_RUNNING_1 = "We can't repair the Tidewell application if it is running.";
const std::string EnglishTexts::TW_RUNNING_2 =
    "If you're having trouble closing Tidewell, just eject it and try again";

namespace {

const int WINDOW_TIMEOUT_SECONDS = 60;
// The tool's instance ports when the properties name none.
const unsigned short TOOL_INSTANCE_PORT = 47397;
const unsigned short LAUNCHER_INSTANCE_PORT = 47391;

// Works only while a test is running, as GoogleTest has no current test info outside one.
std::string testName()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

// A directory of "." or "" stands for the drive's top: "." with "Tidewell.jar" stays
// "Tidewell.jar", while "jre" with "bin/java" becomes "jre/bin/java".
std::string joined(const std::string& directory, const std::string& name)
{
    return directory == "." || directory.empty() ? name : directory + "/" + name;
}

} // namespace

void clickButton(Window w, const Area& button)
{
    // The middle of the area, away from its edges: PROGRESS_BUTTON is clicked at 610, 368.
    click(w, button.x + button.w / 2, button.y + button.h / 2);
}

// flock without LOCK_NB waits, so a second test process stops here until the holder lets go
// instead of failing.
E2eTest::MachineTurn::MachineTurn()
    : fd(::open("/tmp/duzivedi-e2e.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666))
{
    // Released by the kernel when this process ends, however it ends; the
    // programs the test starts do not inherit it.
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
        throw std::runtime_error("cannot take the end-to-end tests' lock");
}

E2eTest::MachineTurn::~MachineTurn()
{
    ::close(fd);
}

// False means that this test has to take the machine-wide lock. With Wine, a private network alone
// is not enough: the test also needs a prefix of its own.
bool E2eTest::canRunBesideOthers()
{
    // First, before any program starts: they all share the test's network.
    if (!PrivateNetwork::enter({E2E_PORT, TOOL_INSTANCE_PORT, LAUNCHER_INSTANCE_PORT}))
        return false;
#ifdef E2E_WINE_LOADER
    return useWinePrefixOfSlot();
#else
    return true;
#endif
}

void E2eTest::SetUp()
{
    // Decided before the X server and the other helpers start, so that they come up inside the
    // private network or under the lock. The turn is kept in the fixture, which holds the lock
    // beyond SetUp.
    if (!canRunBesideOthers())
        turn = std::make_unique<MachineTurn>();
    // The tool takes its proxy from these: a developer's own must not stand
    // between it and the update folder on loopback. A test sets its own.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"})
        unsetenv(name);
    xserver = std::make_unique<PrivateXServer>();
#ifdef E2E_WINE_LOADER
    wine = std::make_unique<WineSession>();
#endif
    xprobe = std::make_unique<XProbe>();
    ignoreXErrors();
    // The tool is run from this copy on the drive, so a repair that replaces it leaves the build
    // itself alone.
    Poco::File(E2E_TOOL).copyTo(toolFile());
    Poco::File(updateFolder()).createDirectories();
    pki = std::make_unique<TestPki>(work / "pki", E2E_AUTHORITY_KEY, E2E_AUTHORITY_CERT);
}

// ---- The drive ------------------------------------------------------------------------

void E2eTest::writeProperties(const std::string& text)
{
    writeFile(drive(".lib/tidewell.properties"), text);
}

// Writes the files straight to their installed places, without zips or catalogue. Where two
// packages hold the same path, the later one wins.
void E2eTest::install(const std::vector<LauncherPackage>& packages)
{
    for (const LauncherPackage& p : packages)
        for (const auto& [name, bytes] : p.files)
            writeFile(drive(joined(p.directory, name)), bytes);
}

std::vector<std::string> E2eTest::logMessages(const std::string& logFile) const
{
    std::vector<std::string> messages;
    for (const std::string& line : readLines(drive(logFile))) {
        // The message starts after the first "] ", so a later one inside the message is kept.
        // Lines without the mark are skipped.
        const auto mark = line.find("] ");
        if (mark != std::string::npos)
            messages.push_back(line.substr(mark + 2));
    }
    return messages;
}

// Checks that the released files are there with the right bytes; additional files on the drive go
// unnoticed.
void E2eTest::expectReleased(const std::vector<LauncherPackage>& packages) const
{
    for (const LauncherPackage& p : packages)
        for (const auto& [name, bytes] : p.files) {
            const std::string path = drive(p.directory == "." ? name : p.directory + "/" + name);
            // EXPECT_TRUE on the comparison keeps a failure short: EXPECT_EQ would print the
            // contents of both files, which can be megabytes.
            EXPECT_TRUE(readFile(path) == bytes) << path << " is not the released file";
        }
}

// The whole message has to match, not a part of it.
bool E2eTest::logHas(const std::string& message, const std::string& logFile) const
{
    for (const std::string& logged : logMessages(logFile))
        if (logged == message)
            return true;
    return false;
}

// The seeds are fixed, so each call describes the same release and a test may call this again for
// comparison.
std::vector<LauncherPackage> E2eTest::launcherRelease()
{
    return {
        {"Tidewell-launcher.zip", ".", "Tidewell.jar",
         {{"Tidewell.jar", randomBytes(256 * 1024, 1)},
          {"Tidewell.exe", randomBytes(128 * 1024, 2)},
          {"Tidewell_linux.bat", "#!/bin/sh\ncd \"$(dirname \"$0\")\"\nexec jre/bin/java -jar Tidewell.jar \"$@\"\n"}}},
        // Large enough that a rate-limited download lasts a while.
        {"Tidewell-runtime.zip", "jre", "lib/rt.jar",
         {{"lib/rt.jar", randomBytes(4 * 1024 * 1024, 3)},
          {"bin/java", randomBytes(32 * 1024, 4)},
          {"release", "JAVA_VERSION=\"17.0.9\"\n"}}},
        {"Tidewell.app.zip", "Tidewell.app", "Contents/Info.plist",
         {{"Contents/Info.plist", "<plist><dict><key>CFBundleName</key><string>Tidewell</string></dict></plist>\n"},
          {"Contents/MacOS/Tidewell", randomBytes(64 * 1024, 5)}}},
    };
}

// Returns a reference into the caller's vector, which must outlive it; do not keep the result when
// passing a temporary. If a name occurs twice, the first package is found.
const LauncherPackage& E2eTest::package(const std::vector<LauncherPackage>& packages, const std::string& name)
{
    for (const LauncherPackage& p : packages)
        if (p.name == name)
            return p;
    throw std::runtime_error("no package " + name);
}

// ---- The update folder ----------------------------------------------------------------

void E2eTest::publish(const std::vector<LauncherPackage>& packages, const std::vector<std::string>& options)
{
    std::string release = "# The launcher release of the end-to-end tests\n";
    for (std::size_t i = 0; i < packages.size(); ++i) {
        const LauncherPackage& p = packages[i];
        // A source folder per position keeps packages apart even if they hold files of the same
        // name.
        const std::string source = "sources/" + std::to_string(i);
        for (const auto& [name, bytes] : p.files)
            writeFile(work / ("release/" + source + "/" + name), bytes);
        // For the runtime package, second in launcherRelease, this gives "[Tidewell-runtime.zip]",
        // "source = sources/1", "directory = jre" and "installed = lib/rt.jar".
        release += "\n[" + p.name + "]\nsource = " + source + "\ndirectory = " + p.directory +
                   "\ninstalled = " + p.installed + "\n";
    }
    writeFile(work / "release/release.txt", release);
    // The options go between the command and its two paths.
    std::vector<std::string> arguments = {"build"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(work / "release/release.txt");
    arguments.push_back(updateFolder());
    // A failed publish throws, so the test does not go on with a stale or empty update folder.
    const ProcessResult result = runProcess(TWPUBLISH_BINARY, arguments);
    if (result.exitCode != 0)
        throw std::runtime_error("twpublish failed: " + result.out + result.err);
}

// Changes the size that the catalogue states and leaves the zip as it is, so the two can disagree.
void E2eTest::declareSize(const std::string& packageName, long size)
{
    std::string catalogue;
    for (const std::string& line : readLines(updateFolder() + "twupdate.info")) {
        Poco::StringTokenizer fields(line, ":");
        // A package line has eight fields, split by colons: name, zip MD5, installed file, its
        // MD5, directory, size, a field that may be empty, and a flag. The tokenizer keeps empty
        // fields by default, so "::" still counts. Other lines are copied unchanged.
        if (fields.count() == 8 && fields[0] == packageName) {
            std::string changed;
            for (std::size_t i = 0; i < 8; ++i)
                changed += (i == 0 ? "" : ":") + (i == 5 ? std::to_string(size) : fields[i]);
            catalogue += changed + "\n";
        } else {
            catalogue += line + "\n";
        }
    }
    writeFile(updateFolder() + "twupdate.info", catalogue);
    // Comes after the write, so that what vouches for the catalogue matches its new contents.
    vouchForCatalogue(updateFolder());
}

// Appends a copy of the package's line that differs in the directory alone; the zip is shared. The
// catalogue must end with a newline, or the copy would run into its last line.
void E2eTest::listAgain(const std::string& packageName, const std::string& directory)
{
    std::string catalogue = readFile(updateFolder() + "twupdate.info");
    // Reads the lines from the file and not from the growing text, so added lines are not copied
    // again.
    for (const std::string& line : readLines(updateFolder() + "twupdate.info")) {
        Poco::StringTokenizer fields(line, ":");
        if (fields.count() != 8 || fields[0] != packageName)
            continue;
        for (std::size_t i = 0; i < 8; ++i)
            catalogue += (i == 0 ? "" : ":") + (i == 4 ? directory : fields[i]);
        catalogue += "\n";
    }
    writeFile(updateFolder() + "twupdate.info", catalogue);
    vouchForCatalogue(updateFolder());
}

// Adds a package whose fault lies inside the zip: the catalogue line describes the archive
// correctly. Needs an earlier publish, because the line is appended to an existing catalogue.
void E2eTest::publishBrokenPackage(const LauncherPackage& broken)
{
    std::vector<ZipEntry> files;
    for (const auto& [name, bytes] : broken.files)
        files.push_back({name, bytes});
    std::vector<ZipEntry> entries = withSideEntries(files);
    // The second entry now holds the MD5 of some other text, which does not fit the packed file.
    entries[1].content = md5Hex("not the file") + "\n";
    const std::string path = updateFolder() + broken.name;
    writeZip(path, entries);
    // Built after the zip is written, as the MD5 and size are taken from the finished file. The
    // map's at throws if the installed file is not among the package's files.
    const std::string line = broken.name + ":" + md5OfFile(path) + ":" + broken.installed + ":" +
                             md5Hex(broken.files.at(broken.installed)) + ":" + broken.directory + ":" +
                             std::to_string(Poco::File(path).getSize()) + "::false\n";
    writeFile(updateFolder() + "twupdate.info", readFile(updateFolder() + "twupdate.info") + line);
    vouchForCatalogue(updateFolder());
}

void E2eTest::startServer(const std::string& rate, const std::function<void(NginxServer&)>& configure)
{
    server = std::make_unique<NginxServer>(work / "nginx", work / "site",
                                           pki->issueServerCertificate("server", {"127.0.0.1", E2E_FOLDER_HOST}));
    server->setFixedPort(E2E_PORT);
    server->setLimitRate(rate);
    // Runs after the defaults and before the start, so a test can override the port or rate set
    // above.
    if (configure)
        configure(*server);
    server->start();
}

void E2eTest::serveDamagedLauncher(const std::vector<LauncherPackage>& release)
{
    writeProperties("log_level=8\n");
    install(release);
    // Has to follow install, which would otherwise put the good jar back. The release itself stays
    // whole, so the update folder offers the undamaged file.
    writeFile(drive("Tidewell.jar"), "damaged launcher");
    publish(release);
    startServer();
}

// Uses the same port and site as startServer, but the certificate comes from an authority made up
// on the spot instead of the one in pki.
void E2eTest::startUntrustedServer()
{
    TestPki stranger(work / "stranger", "Somebody Else's Authority");
    server = std::make_unique<NginxServer>(work / "nginx", work / "site",
                                           stranger.issueServerCertificate("server", {"127.0.0.1"}));
    server->setFixedPort(E2E_PORT);
    server->start();
}

// ---- The tool -------------------------------------------------------------------------

std::unique_ptr<ToolRun> E2eTest::startTool(const std::string& workingDir, const std::map<std::string, std::string>& env)
{
    const std::string folder = workingDir.empty() ? drive() : workingDir;
#ifdef E2E_WINE_LOADER
    std::map<std::string, std::string> environment = wineEnvironment();
    // insert leaves existing keys alone: where both maps name a variable, the Wine environment's
    // value stays.
    environment.insert(env.begin(), env.end());
    return std::make_unique<ToolRun>(E2E_WINE_LOADER, folder, environment, std::vector<std::string>{toolFile()});
#else
    return std::make_unique<ToolRun>(toolFile(), folder, env);
#endif
}

// The outcome picture must be drawn before this call, since the tool's window is open from here
// on. A wrong picture is reported, yet the key is still sent so that the tool can end.
void E2eTest::runToOutcome(const Picture& outcome, const std::string& name, const std::string& answer)
{
    auto run = startTool();
    const Window w = waitForWindow();
    ASSERT_NE(0u, w);
    EXPECT_TRUE(waitForDialog(w, outcome, name));
    pressKey(w, 100, 500, answer);
    expectExit(*run, 0);
}

// ASSERT_TRUE leaves only this function, so a caller continues after a timeout. Standard output
// has to be exactly this one line; the tool's error output is shown if the exit code is wrong.
void E2eTest::expectExit(ToolRun& run, int exitCode, int timeoutSeconds)
{
    ASSERT_TRUE(run.waitForExit(timeoutSeconds)) << "the tool did not end by itself";
    EXPECT_EQ(exitCode, run.exitCode()) << run.err();
#ifdef E2E_WINE_LOADER
    // The C runtime of the Windows build ends its lines with CR LF.
    EXPECT_EQ("Tidewell dir = " + windowsPath(drive()) + "\r\n", run.out());
#else
    EXPECT_EQ("Tidewell dir = " + drive() + "\n", run.out());
#endif
}

// ---- The screen -----------------------------------------------------------------------

Window E2eTest::waitForWindow(const std::string& title)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(WINDOW_TIMEOUT_SECONDS);
    while (std::chrono::steady_clock::now() < deadline) {
        std::vector<Window> titled;
        for (Window w : probe().topLevelWindows())
            if (probe().title(w) == title)
                titled.push_back(w);
        // Waits for exactly one match: while two windows carry the title, it keeps looking instead
        // of picking one.
        if (titled.size() == 1)
            return titled.front();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // 0 is no valid window, so callers test for it.
    return 0;
}

// Counts top-level windows of any title. The look comes before the deadline check, so a timeout of
// 0 still checks once.
bool E2eTest::waitForNoWindow(int timeoutSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (!probe().topLevelWindows().empty()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool E2eTest::waitForDialog(Window w, const Picture& expected, const std::string& name, const Area& leftOut)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(WINDOW_TIMEOUT_SECONDS);
    // Stays 0 by 0 until a grab succeeds, which later tells whether there is a picture to save. A
    // failing grab leaves the last good one in place.
    Picture shown(0, 0);
    while (std::chrono::steady_clock::now() < deadline) {
        try {
            shown = probe().grab(w);
        } catch (const std::runtime_error&) {
            break; // the window is gone
        }
        // A half-drawn window simply differs and is grabbed again, so no separate wait for the
        // drawing is needed.
        if (differingPixels(shown, expected, leftOut) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string stem = std::string(E2E_ARTIFACTS_DIR) + "/" + testName() + "-" + name;
    // A parameterised test's name holds slashes: its pictures go one folder down.
    Poco::File(Poco::Path(stem).parent()).createDirectories();
    expected.writePpm(stem + "-expected.ppm");
    if (shown.width() > 0)
        shown.writePpm(stem + "-shown.ppm");
    // The count refers to the last picture taken; if there was none, the sizes differ and the
    // whole picture counts as different.
    ADD_FAILURE() << "the window did not show " << name << " (" << differingPixels(shown, expected, leftOut)
                  << " pixels differ); pictures in " << stem << "-*.ppm";
    return false;
}

// Leaves the meaning of the position to the caller: seen is asked after each grab and ends the
// wait by returning true. False means a timeout or a vanished window.
bool E2eTest::waitForBar(Window w, const std::function<bool(int redStart)>& seen)
{
    const Rgb red{255, 40, 40};
    // The bar's middle row, 314 + 12 = 326, lies above the button's top at 352, so a red OK button
    // is not mistaken for the bar.
    const int row = PROGRESS_BAR.y + PROGRESS_BAR.h / 2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(WINDOW_TIMEOUT_SECONDS);
    while (std::chrono::steady_clock::now() < deadline) {
        Picture shown(0, 0);
        try {
            shown = probe().grab(w);
        } catch (const std::runtime_error&) {
            return false;
        }
        // The leftmost red pixel from x = 136 to 669, or -1 if the row has none, which seen must
        // be ready for.
        int redStart = -1;
        for (int x = PROGRESS_BAR.x; x < PROGRESS_BAR.x + PROGRESS_BAR.w && redStart < 0; ++x)
            if (shown.width() > x && shown.at(x, row) == red)
                redStart = x;
        if (seen(redStart))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

DialogPictures& E2eTest::reference()
{
    // Made at first use, copying the library folder's files at that moment: lay out .lib before
    // asking for the first picture, as later changes do not reach it.
    if (!pictures)
        pictures = std::make_unique<DialogPictures>(drive(".lib"));
    return *pictures;
}

Picture E2eTest::repairedInfo()
{
    return reference().info(EnglishTexts::REPAIRED_HEADING, EnglishTexts::REPAIRED_1, "");
}

Picture E2eTest::repairFailedInfo()
{
    return reference().info(EnglishTexts::REPAIRING_HEADING, EnglishTexts::REPAIRING_ERROR,
                            EnglishTexts::REPAIRING_ERROR_2);
}

// Drawn with an empty bar; once the tool's bar moves, compare with PROGRESS_BAR left out.
Picture E2eTest::repairingProgress()
{
    return reference().progress(EnglishTexts::REPAIRING_HEADING, EnglishTexts::REPAIRING_1, EnglishTexts::REPAIRING_2);
}

Picture E2eTest::retryingProgress()
{
    return reference().progress(EnglishTexts::REPAIRING_HEADING, EnglishTexts::REPAIRING_RETRY_1,
                                EnglishTexts::REPAIRING_RETRY_2);
}

// Has the texts of repairedInfo but in the progress dialog's window, with OK where Cancel was, so
// the two pictures are not interchangeable.
Picture E2eTest::repairedResult()
{
    return reference().progressResult(EnglishTexts::REPAIRED_HEADING, EnglishTexts::REPAIRED_1, "");
}

// The progress dialog's counterpart of repairFailedInfo, for a repair that fails after its window
// is up.
Picture E2eTest::errorResult()
{
    return reference().progressResult(EnglishTexts::REPAIRING_HEADING, EnglishTexts::REPAIRING_ERROR,
                                      EnglishTexts::REPAIRING_ERROR_2);
}

} // namespace tw::test
