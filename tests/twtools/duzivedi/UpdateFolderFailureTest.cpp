// An update folder that cannot be read must never look like a repaired drive.
#include "E2eFixture.h"

#include "TestFiles.h"

#include <Poco/File.h>

using namespace tw::test;

namespace {

enum class Folder
{
    Unreachable,
    UntrustedCertificate,
    NoCatalogue,
};

struct FailureCase
{
    const char* name;
    Folder folder;
    /// A refused connection is tried again for about half a minute: the
    /// progress dialog shows meanwhile, and then the failure.
    bool triedAgain;
};

void PrintTo(const FailureCase& failure, std::ostream* os)
{
    *os << failure.name;
}

class UpdateFolderFailureTest : public E2eTest, public ::testing::WithParamInterface<FailureCase>
{
};

} // namespace

TEST_P(UpdateFolderFailureTest, ShowsTheRepairFailedDialogAndChangesNothing)
{
    writeProperties("log_level=8\n");
    const auto release = launcherRelease();
    install(release);
    writeFile(drive("Tidewell.jar"), "damaged launcher");
    switch (GetParam().folder) {
    case Folder::Unreachable:
        break; // nothing listens on the port
    case Folder::UntrustedCertificate:
        publish(release);
        startUntrustedServer();
        break;
    case Folder::NoCatalogue:
        startServer(); // the folder is empty: 404
        break;
    }
    const bool triedAgain = GetParam().triedAgain;
    const Picture failed = triedAgain ? errorResult() : repairFailedInfo();
    const Area button = triedAgain ? PROGRESS_BUTTON : INFO_OK_BUTTON;

    auto run = startTool();
    const Window w = waitForWindow();
    ASSERT_NE(0u, w);
    EXPECT_TRUE(waitForDialog(w, failed, triedAgain ? "error-result" : "repair-failed-dialog"));
    clickButton(w, button);
    expectExit(*run, 0);

    EXPECT_EQ("damaged launcher", readFile(drive("Tidewell.jar")));
    EXPECT_FALSE(exists(drive(".tmp")));
    EXPECT_FALSE(logHas("Nothing to be done"));
    EXPECT_FALSE(logHas("Update available"));
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateFolderFailureTest,
                         ::testing::Values(FailureCase{"Unreachable", Folder::Unreachable, true},
                                           FailureCase{"UntrustedCertificate", Folder::UntrustedCertificate, false},
                                           FailureCase{"NoCatalogue", Folder::NoCatalogue, false}),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });
