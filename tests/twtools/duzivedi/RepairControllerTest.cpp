// The repair controller with an updater whose check and run the test holds
// and lets go at chosen moments: what the user sees for each way a run
// ends, and what a long check leads to. The real updater's runs are tested
// end to end (SlowRepairTest, RepairRunTest); these are the endings it
// cannot be made to reach on purpose.
#include "ModalDriver.h"
#include "UiTest.h"

#include "RepairController.h"

#include <Poco/Exception.h>

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>

#include <atomic>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace tw::test;
using tw::updater::SoftwareUpdater;
using tw::updater::UpdaterListener;

namespace {

const std::string REPAIRING = "Repairing Tidewell";
const std::string REPAIRED = "Tidewell repaired!";
const std::string ERROR_LINE = "There was an error during the repair process.";
const std::string REPAIRING_LINE = "We are repairing your Tidewell";
const std::string RETRY_LINE = "The connection was interrupted, we are trying again";

/// A point the updater's thread waits at until the test opens it.
class Gate
{
public:
    void open()
    {
        std::lock_guard<std::mutex> lock(mutex);
        opened = true;
        changed.notify_all();
    }
    void pass()
    {
        std::unique_lock<std::mutex> lock(mutex);
        reached = true;
        changed.notify_all();
        changed.wait(lock, [this] { return opened; });
    }
    bool waitUntilReached()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [this] { return reached; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false;
    bool opened = false;
};

enum class Report
{
    Finished,
    Error,
    /// A wait for another try of a request.
    Retry,
    Progress
};

/// Checks with a chosen result, then runs by sending the chosen reports;
/// each waits at its gate at the end. cancel() opens both gates. With
/// checkRetries, the check reports a wait for another try first.
class HeldUpdater : public SoftwareUpdater
{
public:
    HeldUpdater(int checkResult, std::vector<Report> reports, bool runThrows, bool checkRetries = false)
        : SoftwareUpdater("/nonexistent"), checkResult(checkResult), reports(std::move(reports)), runThrows(runThrows),
          checkRetries(checkRetries)
    {
    }

    void setListener(UpdaterListener* l) override
    {
        SoftwareUpdater::setListener(l);
        listener = l;
    }

    int checkForUpdates() override
    {
        if (checkRetries)
            listener->onConnectionRetry(2);
        checkEnd.pass();
        if (checkResult < 0)
            throw Poco::IOException("the update info could not be read");
        return checkResult;
    }

    void run() override
    {
        runStarted = true;
        for (Report report : reports) {
            switch (report) {
            case Report::Finished:
                listener->onUpdateFinished();
                break;
            case Report::Error:
                listener->onUpdateError(1);
                break;
            case Report::Retry:
                listener->onConnectionRetry(4);
                break;
            case Report::Progress:
                listener->onUpdateProgress(50);
                break;
            }
        }
        runEnd.pass();
        if (runThrows)
            throw std::runtime_error("the run broke off");
    }

    void cancel() override
    {
        SoftwareUpdater::cancel();
        cancelled = true;
        checkEnd.open();
        runEnd.open();
    }

    Gate checkEnd;
    Gate runEnd;
    std::atomic<bool> runStarted{false};
    std::atomic<bool> cancelled{false};

protected:
    std::unique_ptr<tw::updater::UpdateInfo> readUpdateInfo(const std::string&) override
    {
        throw Poco::IOException("not used");
    }
    std::string downloadPackage(const std::string&, Poco::UInt64, const std::string&) override { return ""; }

private:
    UpdaterListener* listener = nullptr;
    const int checkResult;
    const std::vector<Report> reports;
    const bool runThrows;
    const bool checkRetries;
};

/// What the tool's one shown window shows: its first three labels after
/// the background, and which of its buttons are visible.
struct Shown
{
    std::string heading;
    std::string line1;
    std::string line2;
    std::vector<std::string> buttons;
};

Shown shownWindow()
{
    Shown shown;
    withToolkitSettled([&] {
        Fl_Window* window = Fl::first_window();
        if (window == nullptr)
            return;
        std::vector<std::string> labels;
        for (int i = 1; i < window->children(); ++i) {
            Fl_Widget* child = window->child(i);
            const std::string label = child->label() != nullptr ? child->label() : "";
            if (dynamic_cast<Fl_Button*>(child) != nullptr) {
                if (child->visible())
                    shown.buttons.push_back(label);
            } else if (labels.size() < 3) {
                labels.push_back(label);
            }
        }
        labels.resize(3);
        shown.heading = labels[0];
        shown.line1 = labels[1];
        shown.line2 = labels[2];
    });
    return shown;
}

/// Waits up to 20 s until the shown window satisfies seen; returns what it
/// shows then, or at the end of the wait.
Shown waitUntilShown(const std::function<bool(const Shown&)>& seen)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    Shown shown = shownWindow();
    while (!seen(shown) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        shown = shownWindow();
    }
    return shown;
}

const std::vector<std::string> CANCEL{"Cancel"};
const std::vector<std::string> OK{"OK"};

bool withOk(const Shown& shown)
{
    return shown.buttons == OK;
}

bool withCancel(const Shown& shown)
{
    return shown.buttons == CANCEL;
}

class RepairControllerTest : public UiTest
{
protected:
    void useUpdater(int checkResult, std::vector<Report> reports = {}, bool runThrows = false, bool checkRetries = false)
    {
        updater = new HeldUpdater(checkResult, std::move(reports), runThrows, checkRetries);
        controller = std::make_unique<tw::repair::RepairController>([this] { return updater; });
    }

    void pressEnter() { pressKey(probe->waitForTopLevelWindow(), 100, 500, "Return"); }

    Poco::SharedPtr<HeldUpdater> updater;
    std::unique_ptr<tw::repair::RepairController> controller;
};

// ---- How a run ends ---------------------------------------------------------------------

struct RunEnd
{
    const char* name;
    std::vector<Report> reports;
    bool runThrows;
    std::string heading;
};

void PrintTo(const RunEnd& c, std::ostream* os)
{
    *os << c.name;
}

class RunEndTest : public RepairControllerTest, public ::testing::WithParamInterface<RunEnd>
{
};

} // namespace

TEST_P(RunEndTest, TheOutcomeWithOkComesOnlyWhenTheRunIsOver)
{
    useUpdater(1, GetParam().reports, GetParam().runThrows);
    updater->checkEnd.open();
    runWhileShown([&] { controller->repair(); }, [&] {
        ASSERT_TRUE(updater->runEnd.waitUntilReached());
        // Every report is in; the run has not returned.
        const Shown during = waitUntilShown(withCancel);
        EXPECT_EQ(REPAIRING, during.heading);
        EXPECT_EQ(REPAIRING_LINE, during.line1);
        EXPECT_EQ(CANCEL, during.buttons);

        updater->runEnd.open();
        const Shown after = waitUntilShown(withOk);
        EXPECT_EQ(GetParam().heading, after.heading);
        EXPECT_EQ(GetParam().heading == REPAIRED ? "Repair process complete, you can run the Tidewell application now"
                                                 : ERROR_LINE,
                  after.line1);
        EXPECT_EQ(OK, after.buttons);
        pressEnter();
    });
    EXPECT_FALSE(updater->cancelled);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RunEndTest,
    ::testing::Values(RunEnd{"Finished", {Report::Finished}, false, REPAIRED},
                      RunEnd{"AnErrorThenFinished", {Report::Error, Report::Finished}, false, REPAIRING},
                      RunEnd{"AnErrorWithoutFinish", {Report::Error}, false, REPAIRING},
                      RunEnd{"WithoutAnyReport", {}, false, REPAIRING},
                      RunEnd{"BrokeOff", {}, true, REPAIRING},
                      // Bytes after a wait for another try bring the repairing texts back.
                      RunEnd{"TriedAgainThenFinished", {Report::Retry, Report::Progress, Report::Finished}, false,
                             REPAIRED}),
    [](const ::testing::TestParamInfo<RunEnd>& info) { return info.param.name; });

// ---- A long check -----------------------------------------------------------------------

namespace {

struct LongCheck
{
    const char* name;
    int checkResult;
    std::string heading;
    std::string line1;
    bool triesAgain = false;
};

void PrintTo(const LongCheck& c, std::ostream* os)
{
    *os << c.name;
}

class LongCheckTest : public RepairControllerTest, public ::testing::WithParamInterface<LongCheck>
{
};

} // namespace

TEST_P(LongCheckTest, TheDialogShownMeanwhileShowsTheCheckResult)
{
    useUpdater(GetParam().checkResult, {}, false, GetParam().triesAgain);
    runWhileShown([&] { EXPECT_NO_THROW(controller->repair()); }, [&] {
        const Shown during = waitUntilShown(withCancel);
        EXPECT_EQ(REPAIRING, during.heading);
        EXPECT_EQ(GetParam().triesAgain ? RETRY_LINE : REPAIRING_LINE, during.line1);
        updater->checkEnd.open();
        const Shown after = waitUntilShown(withOk);
        EXPECT_EQ(GetParam().heading, after.heading);
        EXPECT_EQ(GetParam().line1, after.line1);
        pressEnter();
    });
    EXPECT_FALSE(updater->runStarted);
}

INSTANTIATE_TEST_SUITE_P(
    Checks, LongCheckTest,
    ::testing::Values(LongCheck{"NothingToDo", 0, REPAIRED, "Repair process complete, you can run the Tidewell application now"},
                      LongCheck{"Failed", -1, REPAIRING, ERROR_LINE},
                      LongCheck{"FailedWhileTryingAgain", -1, REPAIRING, ERROR_LINE, true}),
    [](const ::testing::TestParamInfo<LongCheck>& info) { return info.param.name; });

TEST_F(RepairControllerTest, AQuickCheckThatFailsLeavesTheFailureToTheCaller)
{
    useUpdater(-1);
    updater->checkEnd.open();
    EXPECT_THROW(controller->repair(), Poco::IOException);
    EXPECT_EQ(nullptr, Fl::first_window());
}

TEST_F(RepairControllerTest, NoUpdateStartsAfterTheDialogOfALongCheckIsClosed)
{
    useUpdater(2, {Report::Finished});
    runWhileShown([&] { controller->repair(); }, [&] {
        waitUntilShown(withCancel);
        probe->sendCloseRequest(probe->waitForTopLevelWindow());
    });
    // The close sends no cancel; the check, still held, ends afterwards
    // with work to do.
    EXPECT_FALSE(updater->cancelled);
    updater->checkEnd.open();
    controller.reset();
    EXPECT_FALSE(updater->runStarted);
}
