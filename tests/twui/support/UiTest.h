#pragma once

#include "UiTestDrive.h"
#include "XServer.h"

#include "UI.h"

#include <gtest/gtest.h>

#include <memory>

namespace tw::test {

/// A private X server, a Tidewell drive with English texts, and the toolkit
/// started the way the tool starts it. Each test runs in its own process.
class UiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server = std::make_unique<PrivateXServer>(screenWidth, screenHeight);
        prepareDrive();
        drive.start();
        tw::ui::UI::init(nullptr);
        probe = std::make_unique<XProbe>();
    }

    /// Runs before the tool's directories and texts are fixed.
    virtual void prepareDrive() {}

    /// From the main thread: lets the X server finish what the toolkit sent.
    void syncToolkitDisplay();

    // The private server's screen; a fixture may set a smaller one in its
    // constructor.
    int screenWidth = 1280;
    int screenHeight = 1024;

    UiTestDrive drive;
    std::unique_ptr<PrivateXServer> server;
    std::unique_ptr<XProbe> probe;
};

const Rgb BLACK{0, 0, 0};
const Rgb RED{255, 40, 40};
const Rgb GREY{64, 64, 64};

} // namespace tw::test
