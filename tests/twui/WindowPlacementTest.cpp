#include "ModalDriver.h"
#include "UiTestDrive.h"
#include "XServer.h"

#include "TwWindow.h"
#include "UI.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>

using namespace tw::test;

namespace {

struct Placement
{
    const char* name;
    int screenWidth;
    int screenHeight;
    // The work area a desktop publishes (_NET_WORKAREA); width 0: none.
    long workArea[4];
    int expectedX;
    int expectedY;
};

void PrintTo(const Placement& p, std::ostream* os)
{
    *os << p.name;
}

void publishWorkArea(const long (&area)[4])
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(nullptr, display);
    const Atom property = XInternAtom(display, "_NET_WORKAREA", False);
    XChangeProperty(display, DefaultRootWindow(display), property, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(area), 4);
    XSync(display, False);
    XCloseDisplay(display);
}

class WindowPlacementTest : public ::testing::TestWithParam<Placement>
{
};

} // namespace

TEST_P(WindowPlacementTest, CentresTheWindowOnTheWorkArea)
{
    const Placement& p = GetParam();
    PrivateXServer server(p.screenWidth, p.screenHeight);
    if (p.workArea[2] != 0)
        publishWorkArea(p.workArea);
    UiTestDrive drive;
    drive.start();
    tw::ui::UI::init(nullptr);
    XProbe probe;

    tw::ui::TwWindow window;
    int x = 0;
    int y = 0;
    runModal(window, [&] {
        const tw::test::Window w = probe.waitForTopLevelWindow();
        ASSERT_NE(0u, w);
        probe.originOf(w, x, y);
        window.close();
    });
    EXPECT_EQ(p.expectedX, x);
    EXPECT_EQ(p.expectedY, y);
}

// The work area's origin is not added: a task bar at the top shifts nothing.
// On a screen smaller than the window the computed place is negative
// (-80, -60); the toolkit's X11 code then keeps the window on the screen.
INSTANTIATE_TEST_SUITE_P(
    Screens, WindowPlacementTest,
    ::testing::Values(Placement{"WholeScreen", 1280, 1024, {0, 0, 0, 0}, 240, 212},
                      Placement{"TaskBarBelow", 1920, 1080, {0, 0, 1920, 1040}, 560, 220},
                      Placement{"TaskBarAbove", 1920, 1080, {0, 40, 1920, 1040}, 560, 220},
                      Placement{"SmallerThanTheWindow", 640, 480, {0, 0, 0, 0}, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });
