#pragma once

#include "SoftwareUpdater.h"
#include "UpdaterListener.h"

#include <Poco/RunnableAdapter.h>
#include <Poco/SharedPtr.h>
#include <Poco/Thread.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace tw::ui {
class ProgressDialog;
}

namespace tw::repair {

/// Runs one repair: asks the updater whether anything needs doing, and if
/// so runs the update, both on a worker thread, while the progress dialog
/// keeps the main thread in the toolkit loop; turns the updater's reports
/// into what the dialog shows. Main thread only, after UI::init (it relies
/// on the main thread holding the toolkit lock outside Fl::wait()).
class RepairController : public updater::UpdaterListener
{
public:
    using UpdaterFactory = std::function<Poco::SharedPtr<updater::SoftwareUpdater>()>;

    /// The factory makes the run's updater; by default the HTTPS updater of
    /// this build.
    explicit RepairController(UpdaterFactory makeUpdater = defaultUpdater);

    /// A worker that outlived the run's wait is asked to stop and waited
    /// for here, so the process never ends in the middle of moving a package.
    ~RepairController() override;

    RepairController(const RepairController&) = delete;
    RepairController& operator=(const RepairController&) = delete;

    /// The whole repair, returning when the user has seen its outcome. A
    /// check that ends within about a second shows no window before its
    /// result; a longer one shows the progress dialog, whose Cancel ends
    /// the run with nothing changed. The exception of a check that fails
    /// within that second (the update folder cannot be read) passes to the
    /// caller once the worker has ended and no window is left.
    void repair();

    // Listener operations, called on the worker thread. The reports are
    // remembered; the dialog shows the outcome once the run is over.
    void onUpdateProgress(int percent) override;
    void onUpdateFinished() override;
    void onUpdateError(int code) override;
    /// Remembered for the outcome's second line, which then tells how much
    /// room to free instead of asking to try again.
    void onDriveFull(Poco::UInt64 bytesLacking) override;
    /// Shows that the connection is tried again, until bytes flow again.
    void onConnectionRetry(int seconds) override;

    static Poco::SharedPtr<updater::SoftwareUpdater> defaultUpdater();

private:
    enum class CheckResult
    {
        Pending,
        NothingToDo,
        UpdateNeeded,
        Failed
    };

    // Main thread.
    void startWorker();
    bool checkEndsSoon();
    void endAfterQuickCheck();
    void showNothingToDo();
    void showProgress();
    void cancelIfAsked();
    bool waitForWorker();
    void releaseDialog();

    // Update worker.
    void work();
    CheckResult check();
    bool handOverCheck(CheckResult result);
    void runUpdate();
    void showOutcome();
    void showResult(const std::string& heading, const std::string& line1, const std::string& line2);
    void setBusy(bool on);

    UpdaterFactory makeUpdater;
    Poco::SharedPtr<updater::SoftwareUpdater> updater;
    Poco::RunnableAdapter<RepairController> workerBody{*this, &RepairController::work};
    std::unique_ptr<Poco::Thread> worker;

    // The worker reaches the dialog only while holding dialogMutex, and the
    // main thread takes the dialog away under it before deleting it; so a
    // late report finds no dialog instead of a deleted one.
    std::mutex dialogMutex;
    ui::ProgressDialog* progressDialog = nullptr;
    // Whether the dialog shows the texts of a wait for another try; under
    // dialogMutex.
    bool retryShown = false;

    // The check's hand-off from the worker to the main thread, all under
    // checkMutex: the worker sets checkResult (and checkError) and wakes
    // checkEnded; the main thread, once it stops waiting, sets
    // dialogShowsCheck when the check is still under way. Whoever comes
    // second sees the other's mark, so exactly one of them shows the
    // check's result.
    std::mutex checkMutex;
    std::condition_variable checkEnded;
    CheckResult checkResult = CheckResult::Pending;
    std::exception_ptr checkError;
    bool dialogShowsCheck = false;

    // Set on the main thread once the dialog has closed (or the controller
    // goes); the worker then starts no update after its check, since a user
    // who no longer sees the window may pull the drive.
    std::atomic<bool> stopBeforeRun{false};

    // Set by the worker's reports; read by the worker when the run is over.
    std::atomic<bool> errorReported{false};
    std::atomic<bool> finishReported{false};
    std::atomic<Poco::UInt64> bytesLacking{0};
};

/// The repair run of the entry: the controller's run, and the repair-failed
/// dialog when it ends with an exception.
void runRepair(RepairController& controller);

} // namespace tw::repair
