#include "RepairController.h"

#include "BuildSettings.h"
#include "CurrentLocale.h"
#include "HttpSoftwareUpdater.h"
#include "InfoDialog.h"
#include "Logging.h"
#include "ProgressDialog.h"
#include "ProxyTunnel.h"
#include "SeenRelease.h"
#include "UpdateFolderNames.h"

#include <FL/Fl.H>

#include <chrono>
#include <exception>

namespace tw::repair {

using util::CurrentLocale::getText;

namespace {

const long WORKER_WAIT_MS = 1000;
// How long a check may take before the progress dialog shows that the tool
// is at work; a user who sees nothing starts the tool again.
const long CHECK_PATIENCE_MS = 1000;

std::string repairedHeading() { return getText("REPAIRED_HEADING", "Tidewell repaired!"); }
std::string repairedLine() { return getText("REPAIRED_1", "Repair process complete, you can run the Tidewell application now"); }
std::string repairingHeading() { return getText("REPAIRING_HEADING", "Repairing Tidewell"); }
std::string repairingLine() { return getText("REPAIRING_1", "We are repairing your Tidewell"); }
std::string repairingLine2() { return getText("REPAIRING_2", "This should only take a couple of minutes"); }
std::string retryLine() { return getText("REPAIRING_RETRY_1", "The connection was interrupted, we are trying again"); }
std::string retryLine2() { return getText("REPAIRING_RETRY_2", "This should only take a moment"); }

std::string errorLine() { return getText("REPAIRING_ERROR", "There was an error during the repair process."); }

/// A signed update folder older than one the drive has seen: trying again
/// will not help until the publisher mends the folder.
std::string olderReleaseLine()
{
    return getText("REPAIRING_ERROR_OLDER_RELEASE",
                   "The update folder offers an older release than this drive has seen. Nothing was changed.");
}

/// A proxy that wants credentials: trying again will not help until the
/// user gives them in the proxy settings. "%s" stands for the proxy.
std::string proxyAuthenticationLine(const std::string& proxy)
{
    std::string line = getText("REPAIRING_ERROR_PROXY_AUTH",
                               "The proxy %s asks for a user name and password that the proxy settings do not give.");
    const std::size_t at = line.find("%s");
    if (at != std::string::npos)
        line.replace(at, 2, proxy);
    return line;
}

/// The first line of the repair-failed texts for what ended the check.
std::string failureLine(const std::exception_ptr& failure)
{
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const updater::OlderReleaseException&) {
        return olderReleaseLine();
    } catch (const util::ProxyAuthenticationException& e) {
        return proxyAuthenticationLine(e.message());
    } catch (...) {
    }
    return errorLine();
}

/// A package the drive has no room for; "%s" stands for the megabytes
/// (MiB, as the system's file manager counts them) to free.
std::string driveFullLine(Poco::UInt64 bytesLacking)
{
    std::string line = getText("REPAIRING_ERROR_DRIVE_FULL", "The drive is full: %s MB more are needed.");
    const std::size_t at = line.find("%s");
    if (at != std::string::npos)
        line.replace(at, 2, std::to_string((bytesLacking + 1024 * 1024 - 1) / (1024 * 1024)));
    return line;
}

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
    // The run's wait ran out: a check still under way leads to no update,
    // and the updater finishes the package it is installing, starts no
    // other, and the process ends after it.
    stopBeforeRun = true;
    updater->cancel();
    ToolkitLockReleased unlocked;
    worker->join();
}

Poco::SharedPtr<updater::SoftwareUpdater> RepairController::defaultUpdater()
{
    return new updater::HttpSoftwareUpdater;
}

// ---- Main thread --------------------------------------------------------------------

void RepairController::repair()
{
    updater = makeUpdater();
    updater->setListener(this);
    updater->setUpdateInfoFile(updater::UpdateFolderNames::CATALOGUE);
    // Made before the worker starts, so its first report finds the dialog;
    // it stays hidden unless the check takes long or finds work.
    progressDialog = new ui::ProgressDialog(true, repairingHeading(), repairingLine(), repairingLine2());
    startWorker();
    if (!checkEndsSoon()) {
        showProgress();
        return;
    }
    switch (checkResult) {
    case CheckResult::UpdateNeeded:
        showProgress();
        return;
    case CheckResult::NothingToDo:
        endAfterQuickCheck();
        showNothingToDo();
        return;
    default:
        endAfterQuickCheck();
        std::rethrow_exception(checkError);
    }
}

void RepairController::startWorker()
{
    errorReported = false;
    finishReported = false;
    bytesLacking = 0;
    worker = std::make_unique<Poco::Thread>("update worker");
    TW_LOG(Poco::Message::PRIO_TRACE, "Starting update thread...");
    worker->start(workerBody);
}

/// Waits up to CHECK_PATIENCE_MS for the check; true when it has ended, and
/// the main thread shows its result. Otherwise the dialog will show it.
bool RepairController::checkEndsSoon()
{
    {
        // After a quick check that finds work the update starts at once,
        // and its first reports may want the toolkit lock.
        ToolkitLockReleased unlocked;
        std::unique_lock<std::mutex> lock(checkMutex);
        if (checkEnded.wait_for(lock, std::chrono::milliseconds(CHECK_PATIENCE_MS),
                                [this] { return checkResult != CheckResult::Pending; }))
            return true;
    }
    // Toolkit lock, then checkMutex: the worker never holds checkMutex while
    // it waits for the toolkit lock.
    std::lock_guard<std::mutex> lock(checkMutex);
    if (checkResult != CheckResult::Pending)
        return true;
    dialogShowsCheck = true;
    // Animated before the worker can learn that the dialog shows its check,
    // so its switch back to percentages always comes after this. The
    // toolkit lock is recursive, so the worker's switch works here too.
    progressDialog->setBusy(true);
    return false;
}

void RepairController::endAfterQuickCheck()
{
    // The worker ends right after its quick check, touching no window.
    {
        ToolkitLockReleased unlocked;
        worker->join();
    }
    worker.reset();
    releaseDialog();
    updater = nullptr;
}

void RepairController::showNothingToDo()
{
    ui::showInfoDialog(repairedHeading(), repairedLine(), "", "", "");
}

void RepairController::showProgress()
{
    progressDialog->showModal();
    stopBeforeRun = true;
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

// ---- Update worker ------------------------------------------------------------------

void RepairController::work()
{
    const CheckResult result = check();
    const bool dialogShown = handOverCheck(result);
    // The dialog has closed (Cancel, or a close that the run's wait follows
    // with a cancel): the check's result is nobody's, and no update starts,
    // since a user who no longer sees the window may pull the drive.
    if (stopBeforeRun)
        return;
    switch (result) {
    case CheckResult::UpdateNeeded:
        TW_LOG(Poco::Message::PRIO_INFORMATION, "Update available");
        // The download counts its percentages on the bar.
        if (dialogShown)
            setBusy(false);
        runUpdate();
        return;
    case CheckResult::NothingToDo:
        TW_LOG(Poco::Message::PRIO_INFORMATION, "Nothing to be done");
        if (dialogShown)
            showResult(repairedHeading(), repairedLine(), "");
        return;
    default:
        if (dialogShown)
            showResult(repairingHeading(), failureLine(checkError), errorLine2());
        return;
    }
}

RepairController::CheckResult RepairController::check()
{
    try {
        return updater->checkForUpdates() == 0 ? CheckResult::NothingToDo : CheckResult::UpdateNeeded;
    } catch (...) {
        // Read by the main thread only after the hand-off below.
        checkError = std::current_exception();
        return CheckResult::Failed;
    }
}

/// Tells the main thread that the check is over; true when the dialog
/// already shows it, so the worker shows its result there.
bool RepairController::handOverCheck(CheckResult result)
{
    bool dialogShown = false;
    {
        std::lock_guard<std::mutex> lock(checkMutex);
        checkResult = result;
        dialogShown = dialogShowsCheck;
    }
    checkEnded.notify_all();
    return dialogShown;
}

void RepairController::runUpdate()
{
    try {
        updater->run();
    } catch (const std::exception& e) {
        TW_LOG(Poco::Message::PRIO_ERROR, "Update run ended with an error: %s", std::string(e.what()));
    } catch (...) {
        TW_LOG(Poco::Message::PRIO_ERROR, "Update run ended with an error");
    }
    showOutcome();
}

/// The run is over, nothing on the drive changes any more: only now may
/// the user see OK. A run without a finish report did not install.
void RepairController::showOutcome()
{
    if (finishReported && !errorReported)
        showResult(repairedHeading(), repairedLine(), "");
    else
        showResult(repairingHeading(), errorLine(), bytesLacking > 0 ? driveFullLine(bytesLacking) : errorLine2());
}

void RepairController::showResult(const std::string& heading, const std::string& line1, const std::string& line2)
{
    std::lock_guard<std::mutex> lock(dialogMutex);
    if (progressDialog)
        progressDialog->showResult(heading, line1, line2);
}

void RepairController::setBusy(bool on)
{
    std::lock_guard<std::mutex> lock(dialogMutex);
    if (progressDialog)
        progressDialog->setBusy(on);
}

void RepairController::onUpdateProgress(int percent)
{
    TW_LOG(Poco::Message::PRIO_TRACE, "Updater downloaded %i%%", percent);
    std::lock_guard<std::mutex> lock(dialogMutex);
    if (!progressDialog)
        return;
    // Bytes flow again after a wait for another try.
    if (retryShown) {
        retryShown = false;
        progressDialog->showLines(repairingLine(), repairingLine2());
    }
    progressDialog->setProgress(static_cast<float>(percent));
    // Unpacking and installing report no progress: the bar animates instead.
    if (percent == 100)
        progressDialog->setBusy(true);
}

void RepairController::onConnectionRetry(int seconds)
{
    TW_LOG(Poco::Message::PRIO_DEBUG, "Updater tries again in %i s", seconds);
    std::lock_guard<std::mutex> lock(dialogMutex);
    if (!progressDialog)
        return;
    retryShown = true;
    progressDialog->showLines(retryLine(), retryLine2());
}

void RepairController::onUpdateFinished()
{
    TW_LOG(Poco::Message::PRIO_DEBUG, "Updater finished");
    finishReported = true;
}

void RepairController::onUpdateError(int code)
{
    TW_LOG(Poco::Message::PRIO_WARNING, "Updater error %i", code);
    // Remembered, not shown: the other packages are still being installed.
    errorReported = true;
}

void RepairController::onDriveFull(Poco::UInt64 lacking)
{
    TW_LOG(Poco::Message::PRIO_WARNING, "The drive lacks %s bytes for a package", std::to_string(lacking));
    // The largest lack is the room that lets every package in: the user
    // frees it once.
    Poco::UInt64 known = bytesLacking.load();
    while (lacking > known && !bytesLacking.compare_exchange_weak(known, lacking)) {
    }
}

void runRepair(RepairController& controller)
{
    // Whatever ends the run early, the user learns that the repair failed.
    try {
        controller.repair();
    } catch (...) {
        ui::showInfoDialog(repairingHeading(), failureLine(std::current_exception()), errorLine2(), "", "");
    }
}

} // namespace tw::repair
