#include "DialogPictures.h"

#include "ModalDriver.h"
#include "TestFiles.h"

#include "InfoDialog.h"
#include "ProgressDialog.h"
#include "TidewellDirectory.h"
#include "UI.h"

#include <Poco/File.h>

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>

#include <stdexcept>

namespace tw::test {

namespace {

/// Hides every window of this process from the driver thread.
void hideAll()
{
    withToolkitSettled([] {
        while (Fl_Window* shown = Fl::first_window())
            shown->hide();
    });
    Fl::awake(static_cast<void*>(nullptr));
}

/// From the main thread, after a dialog has gone: the toolkit sends its
/// requests lazily, so without this the X server would keep showing the
/// dialog, and the tool's window could be mistaken for it.
void finishDrawing()
{
    if (fl_display != nullptr)
        XSync(fl_display, False);
    // The toolkit installs its own handler when it opens the display.
    ignoreXErrors();
}

} // namespace

DialogPictures::DialogPictures(const std::string& libDir)
{
    // The toolkit binds to the first test's X server and UI::init takes its
    // lock for good, so a second test in the same process would hang.
    static bool madeBefore = false;
    if (madeBefore)
        throw std::logic_error("dialog pictures are made once per process: run one test per process (ctest does)");
    madeBefore = true;
    // Only what decides the texts and the typeface: the locale, the
    // translations and the font files.
    std::vector<std::string> names;
    if (Poco::File(libDir).exists())
        Poco::File(libDir).list(names);
    Poco::File(drive / ".lib").createDirectories();
    for (const std::string& name : names) {
        if (name == "locale" || name.rfind("translations_", 0) == 0 || name.find(".ttf") != std::string::npos)
            Poco::File(libDir + "/" + name).copyTo(drive / (".lib/" + name));
    }
    tw::util::TidewellDirectory::initFromProgramPath(drive / "duzivedi");
    tw::ui::UI::init(nullptr);
    finishDrawing();
}

Picture DialogPictures::info(const std::string& heading, const std::string& line1, const std::string& line2)
{
    Picture picture(0, 0);
    XProbe probe;
    runWhileShown([&] { tw::ui::showInfoDialog(heading, line1, line2); },
                  [&] {
                      const Window w = probe.waitForTopLevelWindow();
                      picture = waitForPicture(probe, w,
                                               [](const Picture& p) { return buttonDrawn(p, INFO_OK_BUTTON, BUTTON_RED); });
                      hideAll();
                  });
    finishDrawing();
    return picture;
}

Picture DialogPictures::progress(const std::string& heading, const std::string& line1, const std::string& line2)
{
    Picture picture(0, 0);
    XProbe probe;
    {
        tw::ui::ProgressDialog dialog(true, heading, line1, line2);
        runModal(dialog, [&] {
            const Window w = probe.waitForTopLevelWindow();
            picture =
                waitForPicture(probe, w, [](const Picture& p) { return buttonDrawn(p, PROGRESS_BUTTON, CANCEL_GREY); });
            hideAll();
        });
    }
    finishDrawing();
    return picture;
}

Picture DialogPictures::progressResult(const std::string& heading, const std::string& line1,
                                       const std::string& line2)
{
    Picture picture(0, 0);
    XProbe probe;
    {
        tw::ui::ProgressDialog dialog(true, "", "", "");
        runModal(dialog, [&] {
            const Window w = probe.waitForTopLevelWindow();
            dialog.showResult(heading, line1, line2);
            picture =
                waitForPicture(probe, w, [](const Picture& p) { return buttonDrawn(p, PROGRESS_BUTTON, BUTTON_RED); });
            hideAll();
        });
    }
    finishDrawing();
    return picture;
}

} // namespace tw::test
