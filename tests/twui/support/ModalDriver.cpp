#include "ModalDriver.h"
#include "UiTest.h"

#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>

#include <atomic>
#include <chrono>
#include <exception>
#include <thread>

namespace tw::test {

void runWhileShown(const std::function<void()>& modal, const std::function<void()>& script)
{
    std::atomic<bool> modalEnded{false};
    std::thread driver([&] {
        try {
            script();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "driver: " << e.what();
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!modalEnded && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!modalEnded) {
            ADD_FAILURE() << "the dialog was still shown when the driver ended";
            Fl::lock();
            while (Fl_Window* shown = Fl::first_window())
                shown->hide();
            Fl::unlock();
            Fl::awake(static_cast<void*>(nullptr));
        }
    });
    modal();
    modalEnded = true;
    driver.join();
}

void runModal(tw::ui::TwWindow& dialog, const std::function<void()>& script)
{
    runWhileShown([&] { dialog.showModal(); }, script);
}

void UiTest::syncToolkitDisplay()
{
    if (fl_display != nullptr)
        XSync(fl_display, False);
}

void withToolkitSettled(const std::function<void()>& what)
{
    // The main thread releases the toolkit lock only inside Fl::wait(),
    // which draws all damage before it waits.
    Fl::lock();
    if (fl_display != nullptr)
        XSync(fl_display, False);
    what();
    Fl::unlock();
}

Picture waitForPicture(XProbe& probe, Window w, const std::function<bool(const Picture&)>& ready)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        Picture picture(0, 0);
        withToolkitSettled([&] { picture = probe.grab(w); });
        if (ready(picture) || std::chrono::steady_clock::now() >= deadline)
            return picture;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace tw::test
