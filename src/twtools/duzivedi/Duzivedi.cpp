#include "Duzivedi.h"

#include "ApplicationInstance.h"
#include "Configuration.h"
#include "CurrentLocale.h"
#include "Display.h"
#include "InfoDialog.h"
#include "Logging.h"
#include "RepairController.h"
#include "TidewellDirectory.h"
#include "UI.h"
#include "Version.h"

#include <Poco/SharedPtr.h>

#include <cstdio>

namespace tw::repair {

using util::CurrentLocale::getText;

namespace {

const int EXIT_REFUSED = -1;

void logVersionLine()
{
    // getSystemInfo probes the system, so it runs only when the line is kept.
    TW_LOG(Poco::Message::PRIO_INFORMATION, "duzivedi %s", util::getSystemInfo());
}

/// Without a screen the toolkit would end the process on the first window;
/// say why instead, before anything on the drive is touched.
bool checkDisplay()
{
    std::string reason;
    if (ui::canShowWindows(reason))
        return true;
    std::fprintf(stderr, "duzivedi: cannot show its windows: %s. Nothing was repaired.\n", reason.c_str());
    TW_LOG(Poco::Message::PRIO_ERROR, "Cannot show windows: %s", reason);
    return false;
}

void startToolkit()
{
    // A toolkit that starts only partly (no typeface, no icons) still shows
    // usable windows, so the run goes on.
    try {
        ui::UI::init(nullptr);
    } catch (const Poco::Exception& e) {
        TW_LOG(Poco::Message::PRIO_WARNING, "Error in UI::init(): %s", e.displayText());
    } catch (...) {
        TW_LOG(Poco::Message::PRIO_WARNING, "Error in UI::init()");
    }
}

bool checkOwnInstance(const Poco::AutoPtr<Poco::Util::PropertyFileConfiguration>& configuration)
{
    if (util::isFirstRepairInstance(configuration))
        return true;
    TW_LOG(Poco::Message::PRIO_ERROR, "Another duzivedi instance is running. Exiting.");
    ui::showInfoDialog(getText("ONE_INSTANCE_REPAIR_HEADING", "The duzivedi application is already running!"),
                       getText("ONE_INSTANCE_REPAIR_1", "We can't run more than one duzivedi instance at the same time"),
                       "", "", "");
    return false;
}

bool checkLauncherNotRunning(const Poco::SharedPtr<util::ApplicationInstance>& launcherLock)
{
    if (launcherLock->isAcquired())
        return true;
    TW_LOG(Poco::Message::PRIO_ERROR, "Tidewell application is running. Exiting.");
    ui::showInfoDialog(
        getText("TW_RUNNING_REPAIR_HEADING", "The Tidewell application is running"),
        getText("TW_RUNNING_REPAIR_1", "We can't repair the Tidewell application if it is running."),
        getText("TW_RUNNING_REPAIR_2", "If you're having trouble closing Tidewell, just eject it and try again"), "",
        "");
    return false;
}

} // namespace

int runDuzivedi(const std::string& ownPath)
{
    util::TidewellDirectory::initFromProgramPath(ownPath);
    std::printf("Tidewell dir = %s\n", util::TidewellDirectory::getTidewellDir().c_str());
    std::fflush(stdout);
    logVersionLine();
    if (!checkDisplay())
        return EXIT_REFUSED;
    startToolkit();

    Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> configuration = util::loadProperties();

    // The own port first: while another copy runs, the launcher's port is never touched.
    if (!checkOwnInstance(configuration))
        return EXIT_REFUSED;
    // Held until the repair is over, so the launcher cannot start meanwhile.
    Poco::SharedPtr<util::ApplicationInstance> launcherLock(
        new util::ApplicationInstance(util::readIntSetting(*configuration, "tw_instance_socket", 47391)));
    if (!checkLauncherNotRunning(launcherLock))
        return EXIT_REFUSED;

    {
        // The controller goes before the launcher lock: a worker still
        // installing is waited for while the launcher cannot start.
        RepairController controller;
        runRepair(controller);
    }
    launcherLock = nullptr;
    configuration = nullptr;
    return 0;
}

} // namespace tw::repair
