#include "ModalDriver.h"
#include "UiTest.h"

#include "Fl_ProgressIndeterminate.h"
#include "ProgressDialog.h"

#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Window.H>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

using namespace tw::test;
using namespace tw::ui;

namespace {

/// Ends the process with a message when the test has not finished in
/// time: a deadlock fails the test instead of hanging it.
class DeadlockWatch
{
public:
    explicit DeadlockWatch(int seconds)
        : watcher([this, seconds] {
              std::unique_lock<std::mutex> lock(mutex);
              if (!finishedCondition.wait_for(lock, std::chrono::seconds(seconds), [this] { return finished; })) {
                  std::fprintf(stderr, "deadlock: the test did not finish within %d s\n", seconds);
                  std::abort();
              }
          })
    {
    }

    ~DeadlockWatch()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
        }
        finishedCondition.notify_all();
        watcher.join();
    }

private:
    std::mutex mutex;
    std::condition_variable finishedCondition;
    bool finished = false;
    std::thread watcher;
};

/// Calls what the update worker calls, as fast as it can, until stopped.
void hammer(ProgressDialog& dialog, const std::atomic<bool>& stop)
{
    for (int i = 0; !stop; ++i) {
        dialog.setProgress(static_cast<float>(i % 101));
        if (i % 7 == 0)
            dialog.setBusy(i % 14 == 0);
        if (i % 53 == 0)
            dialog.showResult("Tidewell repaired! " + std::to_string(i), "line @ " + std::to_string(i), "");
        if (i % 3 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

TEST_F(UiTest, WorkerCallsWhileTheBarAnimatesNeverDeadlockOrCrash)
{
    DeadlockWatch watch(150);
    for (int round = 0; round < 6; ++round) {
        auto dialog = std::make_unique<ProgressDialog>(true, "Repairing", "Line one", "Line two");
        std::atomic<bool> stop{false};
        std::thread worker([&] { hammer(*dialog, stop); });
        runModal(*dialog, [&] {
            const Window w = probe->waitForTopLevelWindow();
            waitForPicture(*probe, w, [](const Picture& p) { return p.at(5, 5) == BLACK; });
            std::this_thread::sleep_for(std::chrono::milliseconds(100 + 60 * round));
            // Switch the animation off and on from here too, as a second
            // thread holding the toolkit lock.
            dialog->setBusy(false);
            dialog->setBusy(true);
            switch (round % 3) {
            case 0: dialog->close(); break;
            case 1: probe->sendCloseRequest(w); break;
            case 2:
                Fl::lock();
                dialog->toolkitWindow()->hide();
                Fl::unlock();
                Fl::awake(static_cast<void*>(nullptr));
                break;
            }
        });
        stop = true;
        // The worker may be waiting for the toolkit lock, which this thread
        // holds outside the loop: release it while waiting for the worker.
        Fl::unlock();
        worker.join();
        Fl::lock();
        // Destroyed with the timer running and hand-overs still queued.
        dialog.reset();
        for (int i = 0; i < 5; ++i)
            Fl::wait(0.01);
    }
}

TEST_F(UiTest, SwitchingTheAnimationFromTwoThreadsNeverDeadlocks)
{
    DeadlockWatch watch(150);
    auto window = std::make_unique<Fl_Window>(0, 0, 800, 600);
    auto* bar = new Fl_ProgressIndeterminate(136, 314, 534, 24);
    window->end();
    window->show();

    std::atomic<bool> stop{false};
    std::thread other([&] {
        for (int i = 0; !stop; ++i) {
            Fl::lock();
            bar->setIndeterminate(i % 2 == 0);
            Fl::unlock();
            Fl::awake(static_cast<void*>(nullptr));
            std::this_thread::sleep_for(std::chrono::milliseconds(i % 5));
        }
    });
    for (int i = 0; i < 400; ++i) {
        // The main thread switches while holding the lock, like the
        // destructor stopping the timer while a tick may be running.
        bar->setIndeterminate(i % 3 != 0);
        Fl::wait(0.001 * (i % 7));
    }
    stop = true;
    Fl::unlock();
    other.join();
    Fl::lock();
    bar->setIndeterminate(true);
    Fl::wait(0.1);
    window.reset();
    Fl::wait(0.1);
}
