// Renders the tool's dialogs in a private X server and writes the pictures
// shown in the README:  twui_screenshots <folder>
// (needs Xvfb, xdotool and ImageMagick's convert).
#include "ModalDriver.h"
#include "ProcessRun.h"
#include "UiTestDrive.h"
#include "XServer.h"

#include "InfoDialog.h"
#include "ProgressDialog.h"
#include "UI.h"

#include <cstdio>
#include <stdexcept>
#include <string>

using namespace tw::test;
using namespace tw::ui;

namespace {

const Rgb RED{255, 40, 40};

// Goes by way of a PPM, which Picture writes itself; convert picks PNG from the file ending. The
// path is printed only on success.
void save(const Picture& picture, const std::string& folder, const std::string& name)
{
    const std::string ppm = folder + "/" + name + ".ppm";
    picture.writePpm(ppm);
    const ProcessResult result = runProcess("convert", {ppm, folder + "/" + name + ".png"});
    // Removed before the exit code is looked at, so a failed conversion leaves no PPM behind
    // either.
    std::remove(ppm.c_str());
    if (result.exitCode != 0)
        throw std::runtime_error("convert failed: " + result.err);
    std::printf("%s/%s.png\n", folder.c_str(), name.c_str());
}

/// Left end of the red run in the bar's middle row, or -1.
int redStart(const Picture& p)
{
    // Scans from the left, so a full bar gives 138 and a sliding segment its left edge.
    for (int x = 136; x < 670; ++x)
        if (p.at(x, 326) == RED)
            return x;
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: twui_screenshots <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    // The server has to run before the toolkit opens its display. Being made first, it is also
    // destroyed last, after the probe.
    PrivateXServer server;
    UiTestDrive drive;
    drive.start();
    UI::init(nullptr);
    XProbe probe;

    runWhileShown(
        [] {
            showInfoDialog("Tidewell repaired!", "Repair process complete, you can run the Tidewell application now",
                           "");
        },
        [&] {
            const Window w = probe.waitForTopLevelWindow();
            save(waitForPicture(probe, w, [](const Picture& p) { return p.at(373, 383) == RED; }), folder,
                 "info-dialog");
            pressKey(w, 100, 500, "Return");
        });

    ProgressDialog dialog(true, "Repairing Tidewell", "We are repairing your Tidewell",
                          "This should only take a couple of minutes");
    runModal(dialog, [&] {
        const Window w = probe.waitForTopLevelWindow();
        // 42 % fills (int)(534 * 0.42 + 0.5) = 224 pixels, x 138 to 361, so x 300 turns red.
        dialog.setProgress(42.0f);
        save(waitForPicture(probe, w, [](const Picture& p) { return p.at(300, 326) == RED; }), folder,
             "progress-dialog");
        dialog.setProgress(100.0f);
        dialog.setBusy(true);
        // The solid fill starts at 138, so a start above 300 rules it out and picks a moment with
        // the segment near the middle of the bar.
        save(waitForPicture(probe, w, [](const Picture& p) { return redStart(p) > 300 && redStart(p) < 400; }),
             folder, "progress-animated");
        dialog.showResult("Tidewell repaired!", "Repair process complete, you can run the Tidewell application now",
                          "");
        // 555,357 lies 5 pixels inside the button, where grey Cancel gives way to red OK.
        save(waitForPicture(probe, w, [](const Picture& p) { return p.at(555, 357) == RED; }), folder,
             "progress-result");
        pressKey(w, 100, 500, "Return");
    });
    return 0;
}
