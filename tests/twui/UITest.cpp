/*
 * Checks the state the toolkit is in when a test body starts: the insets of the button's box type,
 * who holds the toolkit lock, and the icon that windows carry. The lock is tested with a rival
 * thread, the icon by reading the window property of a dialog that is really shown.
 */
#include "ModalDriver.h"
#include "UiTest.h"

#include "InfoDialog.h"

#include <gtest/gtest.h>

#include <FL/Fl.H>

#include <atomic>
#include <chrono>
#include <thread>

using namespace tw::test;
using namespace tw::ui;

TEST_F(UiTest, InitInstallsTheButtonBoxWithFourPixelInsets)
{
    EXPECT_EQ(4, Fl::box_dx(FL_RFLAT_BOX));
    EXPECT_EQ(4, Fl::box_dy(FL_RFLAT_BOX));
    // The inset counts on both sides, so width and height shrink by 4 + 4 = 8.
    EXPECT_EQ(8, Fl::box_dw(FL_RFLAT_BOX));
    EXPECT_EQ(8, Fl::box_dh(FL_RFLAT_BOX));
}

TEST_F(UiTest, InitLeavesTheMainThreadHoldingTheToolkitLock)
{
    std::atomic<bool> gotLock{false};
    std::thread other([&] {
        Fl::lock();
        gotLock = true;
        Fl::unlock();
    });
    // Gives the other thread time to start and reach Fl::lock, where it has to stay blocked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(gotLock);
    // Released only inside the toolkit loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Fl::wait gives up the lock while it waits, which lets the other thread in.
    while (!gotLock && std::chrono::steady_clock::now() < deadline)
        Fl::wait(0.05);
    other.join();
    EXPECT_TRUE(gotLock);
}

TEST_F(UiTest, WindowsCarryTheToolsIconAtBothSizes)
{
    runWhileShown([] { showInfoDialog("Heading", "Line", ""); },
                  [&] {
                      const Window w = probe->waitForTopLevelWindow();
                      const std::vector<unsigned long> icon = probe->iconProperty(w);
                      // Images follow each other: width, height, then ARGB pixels.
                      std::vector<std::pair<unsigned long, unsigned long>> sizes;
                      std::size_t at = 0;
                      std::size_t big = 0;
                      // Each pass needs a whole header of two numbers. The 256x256 image moves the
                      // index from 0 to 65538 and the 16x16 one to 65796, which must be the exact
                      // length.
                      while (at + 2 <= icon.size()) {
                          sizes.emplace_back(icon[at], icon[at + 1]);
                          if (icon[at] == 256)
                              big = at + 2;
                          at += 2 + icon[at] * icon[at + 1];
                      }
                      ASSERT_EQ(icon.size(), at);
                      ASSERT_EQ(2u, sizes.size());
                      EXPECT_EQ((std::pair<unsigned long, unsigned long>(256, 256)), sizes[0]);
                      EXPECT_EQ((std::pair<unsigned long, unsigned long>(16, 16)), sizes[1]);
                      // Xlib hands over 32-bit items as unsigned long, so the mask drops the upper
                      // half where that type has 64 bits.
                      auto pixel = [&](int x, int y) { return icon[big + y * 256 + x] & 0xffffffffUL; };
                      EXPECT_EQ(0u, pixel(0, 0) >> 24) << "corners are transparent";
                      EXPECT_EQ(0xffff2828UL, pixel(30, 128)) << "red face";
                      EXPECT_EQ(0xffffffffUL, pixel(64, 133)) << "white arrow";
                      pressKey(w, 100, 500, "Return");
                  });
}
