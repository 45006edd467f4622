// The reference dialogs of the tests under Wine: drawn by the Windows build
// of the tool's window code (twdialogs, tests/wine), run under Wine on the
// test's X server, so that the tool's windows are compared with what Wine
// draws for that code, pixel for pixel.
#include "DialogPictures.h"

#include "ModalDriver.h"
#include "TestFiles.h"
#include "ToolRun.h"
#include "WineRun.h"

#include <Poco/File.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace tw::test {

namespace {

/// Shows one dialog with twdialogs and takes its picture once ready says it
/// is drawn; the program is ended afterwards and its window waited away.
Picture drawnByWindowsBuild(const std::string& drive, const std::string& kind, const std::string& heading,
                            const std::string& line1, const std::string& line2,
                            const std::function<bool(const Picture&)>& ready)
{
    const std::string request = drive + "request-" + kind + ".txt";
    writeFile(request, windowsPath(drive) + "\n" + kind + "\n" + heading + "\n" + line1 + "\n" + line2 + "\n");
    XProbe probe;
    Picture picture(0, 0);
    {
        ToolRun run(E2E_WINE_LOADER, drive, wineEnvironment(), {E2E_DIALOGS_PROGRAM, request});
        // A Windows program's first window under a loaded machine, a Wine
        // test beside it, may take as long as the tool's own.
        const Window w = probe.waitForTopLevelWindow(60);
        if (w == 0)
            throw std::runtime_error("twdialogs showed no " + kind + " dialog: " + run.err());
        picture = waitForPicture(probe, w, ready);
        // Wine paints a new window in parts, its button possibly before the
        // rest: the picture counts once it stays the same for a while.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (int same = 0; same < 5 && std::chrono::steady_clock::now() < until;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const Picture again = probe.grab(w);
            same = differingPixels(again, picture) == 0 ? same + 1 : 0;
            picture = again;
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!probe.topLevelWindows().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return picture;
}

} // namespace

DialogPictures::DialogPictures(const std::string& libDir)
{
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
}

Picture DialogPictures::info(const std::string& heading, const std::string& line1, const std::string& line2)
{
    return drawnByWindowsBuild(drive.path(), "info", heading, line1, line2,
                               [](const Picture& p) { return buttonDrawn(p, INFO_OK_BUTTON, BUTTON_RED); });
}

Picture DialogPictures::progress(const std::string& heading, const std::string& line1, const std::string& line2)
{
    return drawnByWindowsBuild(drive.path(), "progress", heading, line1, line2,
                               [](const Picture& p) { return buttonDrawn(p, PROGRESS_BUTTON, CANCEL_GREY); });
}

Picture DialogPictures::progressResult(const std::string& heading, const std::string& line1,
                                       const std::string& line2)
{
    return drawnByWindowsBuild(drive.path(), "result", heading, line1, line2,
                               [](const Picture& p) { return buttonDrawn(p, PROGRESS_BUTTON, BUTTON_RED); });
}

} // namespace tw::test
