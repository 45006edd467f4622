#pragma once

#include "DialogPictures.h"
#include "NginxServer.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TestPki.h"
#include "ToolRun.h"
#include "WineRun.h"
#include "XServer.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#ifndef E2E_TOOL_NAME
#define E2E_TOOL_NAME "duzivedi"
#endif

namespace tw::test {

/// One package of a launcher release: its files as they lie on a drive
/// below directory, and the file that stands for the package.
struct LauncherPackage
{
    std::string name;
    std::string directory;
    std::string installed;
    std::map<std::string, std::string> files;
};

/// The English texts of the tool's dialogs, with the support address of
/// this build.
struct EnglishTexts
{
    static const std::string REPAIRED_HEADING;
    static const std::string REPAIRED_1;
    static const std::string REPAIRING_HEADING;
    static const std::string REPAIRING_1;
    static const std::string REPAIRING_2;
    static const std::string REPAIRING_ERROR;
    static const std::string REPAIRING_ERROR_2;
    static const std::string REPAIRING_RETRY_1;
    static const std::string REPAIRING_RETRY_2;
    static const std::string ONE_INSTANCE_HEADING;
    static const std::string ONE_INSTANCE_1;
    static const std::string TW_RUNNING_HEADING;
    static const std::string TW_RUNNING_1;
    static const std::string TW_RUNNING_2;
};

/// Clicks the middle of one of a dialog's buttons.
void clickButton(Window w, const Area& button);

/// End-to-end runs of the real tool: a private X server, a drive folder
/// holding a copy of the end-to-end build of the tool, an update folder
/// published with twpublish and served by nginx over HTTPS on the port
/// that build fetches from, with a certificate of the authority built into
/// it. The tool is driven only from outside, as a user would.
class E2eTest : public ::testing::Test
{
protected:
    void SetUp() override;

    // ---- The drive ----
    /// drive folder + relative path.
    std::string drive(const std::string& relative = "") const { return driveDir / relative; }
    void writeProperties(const std::string& text);
    /// Lays out every file of the packages on the drive, as a complete
    /// installation has them.
    void install(const std::vector<LauncherPackage>& packages);
    /// Every file of the packages lies on the drive byte for byte.
    void expectReleased(const std::vector<LauncherPackage>& packages) const;
    /// The messages of a log file below the drive (text after "[X] "), and
    /// the whole lines.
    std::vector<std::string> logMessages(const std::string& logFile = "tidewell_log.log") const;
    bool logHas(const std::string& message, const std::string& logFile = "tidewell_log.log") const;

    /// The launcher release of these tests: launcher files for three
    /// systems, a runtime with a large archive, and the mac bundle.
    static std::vector<LauncherPackage> launcherRelease();
    static const LauncherPackage& package(const std::vector<LauncherPackage>& packages, const std::string& name);

    // ---- The update folder ----
    /// Publishes the packages into the served update folder with twpublish,
    /// its build given options too ("--sign", key).
    void publish(const std::vector<LauncherPackage>& packages, const std::vector<std::string>& options = {});
    /// Changes the size that the catalogue declares for a package.
    void declareSize(const std::string& packageName, long size);
    /// Lists a published package a second time, for another directory.
    void listAgain(const std::string& packageName, const std::string& directory);
    /// Adds a package whose first file's MD5 side entry is wrong: it
    /// downloads fine and fails its check when it is unpacked.
    void publishBrokenPackage(const LauncherPackage& package);
    /// Starts nginx on the tool's port; rate as nginx's limit_rate ("" none),
    /// configure given the server before it starts.
    void startServer(const std::string& rate = "", const std::function<void(NginxServer&)>& configure = {});
    /// A drive that logs everything, holds the release with its launcher
    /// damaged, and whose update folder, with the release, nginx serves.
    void serveDamagedLauncher(const std::vector<LauncherPackage>& release);
    /// Starts nginx on the tool's port with a certificate of another authority.
    void startUntrustedServer();
    std::string updateFolder() const { return work / "site/00-updates/"; }

    // ---- The tool ----
    /// The drive's copy of the tool: "duzivedi", or "duzivedi.exe" for the
    /// Windows build under Wine (E2E_WINE_LOADER).
    std::string toolFile() const { return drive(E2E_TOOL_NAME); }
    /// Starts the drive's copy of the tool, from the drive folder unless
    /// workingDir is given, with the test's environment plus env.
    std::unique_ptr<ToolRun> startTool(const std::string& workingDir = "",
                                       const std::map<std::string, std::string>& env = {});
    /// Runs the tool until it shows outcome (named name in the artifacts
    /// folder), answers it with the key (Return: OK) and waits for its
    /// exit, checking each step.
    void runToOutcome(const Picture& outcome, const std::string& name, const std::string& answer = "Return");
    /// Waits for the run to end by itself and checks that it did, and that
    /// it named the drive folder (in the system's own form) on its output.
    void expectExit(ToolRun& run, int exitCode, int timeoutSeconds = 60);

    /// Wine for this test (the tests of the Windows build only).
    WineSession& wineSession() { return *wine; }

    // ---- The screen ----
    XProbe& probe() { return *xprobe; }
    /// The one top-level window titled title, waiting up to 60 s; 0 when
    /// it does not come.
    Window waitForWindow(const std::string& title = "Tidewell");
    /// Waits up to 60 s until no window is shown; true when none is.
    bool waitForNoWindow(int timeoutSeconds = 60);
    /// Waits up to 60 s until the window shows expected outside leftOut;
    /// on failure both pictures are kept in the artifacts folder under name.
    bool waitForDialog(Window w, const Picture& expected, const std::string& name, const Area& leftOut = {});
    /// Waits up to 60 s until the progress bar's middle row satisfies
    /// seen (given the left end of its red run, -1 when there is none).
    bool waitForBar(Window w, const std::function<bool(int redStart)>& seen);
    /// The reference pictures, made with the drive's library folder on
    /// first use: lay the folder out first, and call it while the tool
    /// shows no window.
    DialogPictures& reference();

    // ---- Common dialogs, drawn with the English texts ----
    Picture repairedInfo();
    Picture repairFailedInfo();
    Picture repairingProgress();
    /// The progress dialog while a request waits for another try.
    Picture retryingProgress();
    Picture repairedResult();
    Picture errorResult();

private:
    /// Held for the whole test where it has no network of its own: the
    /// update folder's port and the tool's instance ports then belong to
    /// the machine, and test runs of other build folders may want them at
    /// the same time.
    class MachineTurn
    {
    public:
        MachineTurn();
        ~MachineTurn();
        MachineTurn(const MachineTurn&) = delete;
        MachineTurn& operator=(const MachineTurn&) = delete;

    private:
        int fd;
    };

    /// Whether this test runs beside others: in a network of its own and,
    /// under Wine, with a Wine prefix of its own.
    static bool canRunBesideOthers();

    std::unique_ptr<MachineTurn> turn;
    std::unique_ptr<PrivateXServer> xserver;
    std::unique_ptr<WineSession> wine;
    std::unique_ptr<XProbe> xprobe;
    std::unique_ptr<DialogPictures> pictures;

protected:
    TempDir driveDir;
    TempDir work;
    std::unique_ptr<TestPki> pki;
    std::unique_ptr<NginxServer> server;
};

} // namespace tw::test
