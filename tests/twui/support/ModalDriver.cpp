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

namespace {

/// The toolkit lock for a test thread, released on every way out.
class HeldToolkitLock
{
public:
    HeldToolkitLock() { Fl::lock(); }
    ~HeldToolkitLock()
    {
        Fl::unlock();
        Fl::awake(static_cast<void*>(nullptr));
    }
};

} // namespace

void runWhileShown(const std::function<void()>& modal, const std::function<void()>& script)
{
    // Windows hidden before are destroyed at the server first, so the
    // script never finds one of them instead of the new window.
    if (fl_display != nullptr)
        XSync(fl_display, False);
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
            HeldToolkitLock lock;
            while (Fl_Window* shown = Fl::first_window())
                shown->hide();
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
    HeldToolkitLock lock;
    if (fl_display != nullptr)
        XSync(fl_display, False);
    what();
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
