#include "RepairController.h"

#include "BuildSettings.h"
#include "CurrentLocale.h"
#include "HttpSoftwareUpdater.h"
#include "InfoDialog.h"
#include "Logging.h"
#include "ProgressDialog.h"
#include "UpdateFolderNames.h"

#include <FL/Fl.H>

namespace tw::repair {

using util::CurrentLocale::getText;

namespace {

const long WORKER_WAIT_MS = 1000;

std::string repairedHeading() { return getText("REPAIRED_HEADING", "Tidewell repaired!"); }
std::string repairedLine() { return getText("REPAIRED_1", "Repair process complete, you can run the Tidewell application now"); }
std::string repairingHeading() { return getText("REPAIRING_HEADING", "Repairing Tidewell"); }

std::string errorLine() { return getText("REPAIRING_ERROR", "There was an error during the repair process."); }

std::string errorLine2()
{
    return getText("REPAIRING_ERROR_2", "Please try again, but if you keep seeing this message let us know at " +
                                            util::BuildSettings::supportUrl());
}

/// Lets the worker take the toolkit lock while the main thread waits for
/// something outside Fl::wait(); the main thread holds it everywhere else.
class ToolkitLockReleased
{
public:
    ToolkitLockReleased() { Fl::unlock(); }
    ~ToolkitLockReleased() { Fl::lock(); }
    ToolkitLockReleased(const ToolkitLockReleased&) = delete;
    ToolkitLockReleased& operator=(const ToolkitLockReleased&) = delete;
};

} // namespace

RepairController::RepairController(UpdaterFactory makeUpdater) : makeUpdater(std::move(makeUpdater)) {}

RepairController::~RepairController()
{
    if (!worker)
        return;
    // The run's wait ran out: the updater finishes the package it is
    // installing, starts no other, and the process ends after it.
    updater->cancel();
    ToolkitLockReleased unlocked;
    worker->join();
}

Poco::SharedPtr<updater::SoftwareUpdater> RepairController::defaultUpdater()
{
    return new updater::HttpSoftwareUpdater;
}

void RepairController::repair()
{
    updater = makeUpdater();
    updater->setListener(this);
    updater->setUpdateInfoFile(updater::UpdateFolderNames::CATALOGUE);
    if (updater->checkForUpdates() == 0)
        showNothingToDo();
    else
        runUpdate();
}

void RepairController::showNothingToDo()
{
    TW_LOG(Poco::Message::PRIO_INFORMATION, "Nothing to be done");
    ui::showInfoDialog(repairedHeading(), repairedLine(), "", "", "");
    updater = nullptr;
}

void RepairController::runUpdate()
{
    TW_LOG(Poco::Message::PRIO_INFORMATION, "Update available");
    errorReported = false;
    // Written before the worker starts, so its first report finds the dialog.
    progressDialog = new ui::ProgressDialog(true, repairingHeading(),
                                            getText("REPAIRING_1", "We are repairing your Tidewell"),
                                            getText("REPAIRING_2", "This should only take a couple of minutes"));
    worker = std::make_unique<Poco::Thread>("update worker");
    TW_LOG(Poco::Message::PRIO_TRACE, "Starting update thread...");
    worker->start(*updater);

    progressDialog->showModal();

    cancelIfAsked();
    const bool workerEnded = waitForWorker();
    releaseDialog();
    if (workerEnded) {
        worker.reset();
        updater = nullptr;
    }
    // Otherwise the worker and its updater stay until this controller goes.
}

void RepairController::cancelIfAsked()
{
    // Only the Cancel button asks the updater to stop; closing the window
    // any other way lets the update go on.
    if (!progressDialog->cancelled())
        return;
    TW_LOG(Poco::Message::PRIO_INFORMATION, "Update cancelled");
    updater->cancel();
}

bool RepairController::waitForWorker()
{
    TW_LOG(Poco::Message::PRIO_TRACE, "Waiting for update thread...");
    bool ended = false;
    {
        // A worker waiting for the toolkit lock (a last report) must be able
        // to take it and end while we wait for it.
        ToolkitLockReleased unlocked;
        ended = worker->tryJoin(WORKER_WAIT_MS);
    }
    if (ended)
        TW_LOG(Poco::Message::PRIO_TRACE, "Finished waiting for update thread.");
    else
        TW_LOG(Poco::Message::PRIO_TRACE, "Update thread timed out.");
    return ended;
}

void RepairController::releaseDialog()
{
    ui::ProgressDialog* dialog = nullptr;
    {
        // A report in progress holds dialogMutex and may wait for the
        // toolkit lock; let it have the lock so it can let go of the mutex.
        ToolkitLockReleased unlocked;
        std::lock_guard<std::mutex> lock(dialogMutex);
        dialog = progressDialog;
        progressDialog = nullptr;
    }
    delete dialog;
}

void RepairController::showResult(const std::string& heading, const std::string& line1, const std::string& line2)
{
    std::lock_guard<std::mutex> lock(dialogMutex);
    if (progressDialog)
        progressDialog->showResult(heading, line1, line2);
}

void RepairController::onUpdateProgress(int percent)
{
    TW_LOG(Poco::Message::PRIO_TRACE, "Updater downloaded %i%%", percent);
    std::lock_guard<std::mutex> lock(dialogMutex);
    if (!progressDialog)
        return;
    progressDialog->setProgress(static_cast<float>(percent));
    // Unpacking and installing report no progress: the bar animates instead.
    if (percent == 100)
        progressDialog->setBusy(true);
}

void RepairController::onUpdateFinished()
{
    TW_LOG(Poco::Message::PRIO_DEBUG, "Updater finished");
    if (errorReported)
        showResult(repairingHeading(), errorLine(), errorLine2());
    else
        showResult(repairedHeading(), repairedLine(), "");
}

void RepairController::onUpdateError(int code)
{
    TW_LOG(Poco::Message::PRIO_WARNING, "Updater error %i", code);
    errorReported = true;
    showResult(repairingHeading(), errorLine(), errorLine2());
}

void runRepair(RepairController& controller)
{
    // Whatever ends the run early, the user learns that the repair failed.
    try {
        controller.repair();
    } catch (const Poco::Exception&) {
        ui::showInfoDialog(repairingHeading(), errorLine(), errorLine2(), "", "");
    } catch (...) {
        ui::showInfoDialog(repairingHeading(), errorLine(), errorLine2(), "", "");
    }
}

} // namespace tw::repair
