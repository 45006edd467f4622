#pragma once

#include "SoftwareUpdater.h"
#include "UpdaterListener.h"

#include <Poco/SharedPtr.h>
#include <Poco/Thread.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace tw::ui {
class ProgressDialog;
}

namespace tw::repair {

/// Runs one repair: asks the updater whether anything needs doing, and if
/// so runs the update on a worker thread while the progress dialog keeps the
/// main thread in the toolkit loop, turning the updater's reports into what
/// the dialog shows. Main thread only, after UI::init (it relies on the main
/// thread holding the toolkit lock outside Fl::wait()).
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

    /// The whole repair, returning when the user has seen its outcome.
    /// Exceptions of the update check (the update folder cannot be read)
    /// pass to the caller before any window or thread exists.
    void repair();

    // Listener operations, called on the worker thread.
    void onUpdateProgress(int percent) override;
    void onUpdateFinished() override;
    void onUpdateError(int code) override;

    static Poco::SharedPtr<updater::SoftwareUpdater> defaultUpdater();

private:
    void showNothingToDo();
    void runUpdate();
    void cancelIfAsked();
    bool waitForWorker();
    void releaseDialog();
    void showResult(const std::string& heading, const std::string& line1, const std::string& line2);

    UpdaterFactory makeUpdater;
    Poco::SharedPtr<updater::SoftwareUpdater> updater;
    std::unique_ptr<Poco::Thread> worker;

    // The worker reaches the dialog only while holding dialogMutex, and the
    // main thread takes the dialog away under it before deleting it; so a
    // late report finds no dialog instead of a deleted one.
    std::mutex dialogMutex;
    ui::ProgressDialog* progressDialog = nullptr;

    // Set by the worker's first error report of the run, so that its finish
    // report does not claim a complete repair.
    std::atomic<bool> errorReported{false};
};

/// The repair run of the entry: the controller's run, and the repair-failed
/// dialog when it ends with an exception.
void runRepair(RepairController& controller);

} // namespace tw::repair
