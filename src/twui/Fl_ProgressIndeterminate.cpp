#include "Fl_ProgressIndeterminate.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <atomic>
#include <memory>

namespace tw::ui {

// The ticks are brought into step with the main thread by handing them over
// through the toolkit's wake-up callbacks (Fl::awake with a function), not by
// taking the toolkit lock in the tick. The tick thread therefore never waits
// for the lock, so stopping the timer (which waits for a running tick) cannot
// deadlock with it, even when the stopping thread holds the lock: the worker
// in setBusy, the main thread in the destructor. Everything draw() reads is
// changed only on the main thread or under the toolkit lock.
struct Fl_ProgressIndeterminate::TickHandOff
{
    // Ticks not yet applied; written by the tick thread, taken by the main
    // thread. Only the tick that finds it at 0 posts a wake-up callback, so
    // at most one is queued however long the main loop is away.
    std::atomic<int> pendingTicks{0};
    // Main thread only; null once the bar is destroyed, so a hand-over still
    // queued then is dropped.
    Fl_ProgressIndeterminate* bar = nullptr;
};

// Drawing buffer from the window origin to the bar's lower right corner.
struct Fl_ProgressIndeterminate::Offscreen
{
    Offscreen(int w, int h) : image(fl_create_offscreen(w, h)) {}
    ~Offscreen() { fl_delete_offscreen(image); }
    Offscreen(const Offscreen&) = delete;
    Offscreen& operator=(const Offscreen&) = delete;

    Fl_Offscreen image;
};

Fl_ProgressIndeterminate::Fl_ProgressIndeterminate(int x, int y, int w, int h, const char* label)
    : Fl_Progress(x, y, w, h, label),
      segmentWidth(static_cast<int>(static_cast<float>(w) * 0.2f)),
      rightLimit(x + w - segmentWidth),
      stepWidth(static_cast<float>(rightLimit - x) * 2.0f / 80.0f),
      handOff(new TickHandOff)
{
    handOff->bar = this;
}

Fl_ProgressIndeterminate::~Fl_ProgressIndeterminate()
{
    if (timer && timerRunning)
        timer->stop();
    handOff->bar = nullptr;
    segment = nullptr;
    timer = nullptr;
}

void Fl_ProgressIndeterminate::setIndeterminate(bool on)
{
    indeterminate = on;
    if (on) {
        if (!timer)
            timer = new Poco::Timer(50, 50);
        if (!timerRunning) {
            timer->start(Poco::TimerCallback<Fl_ProgressIndeterminate>(*this, &Fl_ProgressIndeterminate::onTimer));
            timerRunning = true;
        }
    } else if (timer && timerRunning) {
        timer->stop();
        timerRunning = false;
    }
}

void Fl_ProgressIndeterminate::onTimer(Poco::Timer&)
{
    // Timer thread: hand the tick to the main thread (pendingTicks is the
    // atomic hand-off; Fl::awake queues the callback and wakes the loop).
    if (handOff->pendingTicks.fetch_add(1) != 0)
        return;
    auto* message = new Poco::SharedPtr<TickHandOff>(handOff);
    if (Fl::awake(applyHandedOverTicks, message) != 0) {
        // The toolkit's queue is full: drop these ticks, the next one retries.
        delete message;
        handOff->pendingTicks = 0;
    }
}

void Fl_ProgressIndeterminate::applyHandedOverTicks(void* data)
{
    // Main thread, toolkit lock held.
    std::unique_ptr<Poco::SharedPtr<TickHandOff>> message(static_cast<Poco::SharedPtr<TickHandOff>*>(data));
    TickHandOff& handOff = **message;
    const int ticks = handOff.pendingTicks.exchange(0);
    if (handOff.bar)
        handOff.bar->advance(ticks);
}

void Fl_ProgressIndeterminate::advance(int ticks)
{
    // Ticks that ran just before a switch-off are not applied, so the sweep
    // resumes exactly where it stopped.
    if (!indeterminate || ticks <= 0)
        return;
    for (int i = 0; i < ticks; ++i) {
        if (!segment)
            segment = new Rectangle;
        *segment = segmentAt(step);
        step = step >= steps - 1 ? 0 : step + 1;
    }
    redraw();
}

Rectangle Fl_ProgressIndeterminate::segmentAt(int s) const
{
    const int half = steps / 2;
    // Single-precision products truncated toward zero, so the segment lands
    // on the same pixels on every platform.
    const int left = s < half ? x() + static_cast<int>(static_cast<float>(s) * stepWidth)
                              : rightLimit - static_cast<int>(static_cast<float>(s - half) * stepWidth);
    return Rectangle(left, y(), segmentWidth, h());
}

void Fl_ProgressIndeterminate::draw()
{
    if (!indeterminate) {
        Fl_Progress::draw();
        return;
    }
    if (value() != 0)
        value(0);
    // Made on the first animated frame, when the bar's window is the
    // current drawable, and kept until the widget goes.
    if (!offscreen)
        offscreen = std::make_unique<Offscreen>(x() + w(), y() + h());
    drawSegmentFrame();
    fl_copy_offscreen(x(), y(), w(), h(), offscreen->image, x(), y());
}

void Fl_ProgressIndeterminate::drawSegmentFrame()
{
    // The offscreen image spans from the window origin to the bar's lower
    // right corner, so the bar draws into it at its window coordinates.
    fl_begin_offscreen(offscreen->image);
    Fl_Progress::draw();
    if (segment) {
        fl_push_clip(segment->x, segment->y, segment->w, segment->h);
        draw_box(box(), x(), y(), w(), h(), selection_color());
        fl_pop_clip();
    }
    fl_end_offscreen();
}

} // namespace tw::ui
