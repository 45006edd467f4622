#pragma once

#include "Rectangle.h"

#include <FL/Fl_Progress.H>

#include <Poco/SharedPtr.h>
#include <Poco/Timer.h>

#include <memory>

namespace tw::ui {

/// The toolkit's percentage bar, which can be switched to an animated mode
/// where a segment one fifth of the bar wide slides to the right end and
/// back (80 steps of 50 ms), for work whose progress is unknown.
///
/// Threads: built, drawn and destroyed on the main thread; setIndeterminate
/// is called by whoever holds the toolkit lock; the ticks run on a timer
/// thread and never touch the widget (see onTimer).
class Fl_ProgressIndeterminate : public Fl_Progress
{
public:
    /// A determinate bar (the toolkit's defaults: value 0 of 0..100).
    Fl_ProgressIndeterminate(int x, int y, int w, int h, const char* label = nullptr);

    /// Stops the animation timer first (waiting for a running tick); no
    /// tick reaches the widget after this returns.
    ~Fl_ProgressIndeterminate() override;

    /// Switches the animation on or off; call with the toolkit lock held.
    /// Switching on while already on changes nothing. After off and on
    /// again the sweep goes on where it stopped.
    void setIndeterminate(bool on);

    /// Whether the animation is switched on.
    bool isIndeterminate() const { return indeterminate; }

    /// The timer's tick; not for other callers.
    void onTimer(Poco::Timer& timer);

    /// The segment drawn for a step (0 to 79) of the sweep.
    Rectangle segmentAt(int s) const;

    /// The next step to be drawn; main thread.
    int currentStep() const { return step; }

protected:
    void draw() override;

private:
    struct TickHandOff;
    struct Offscreen;

    static void applyHandedOverTicks(void* data);
    void advance(int ticks);
    void drawSegmentFrame();

    bool indeterminate = false;
    Poco::SharedPtr<Poco::Timer> timer;
    bool timerRunning = false;
    int step = 0;
    Poco::SharedPtr<Rectangle> segment;
    const int steps = 80;
    const int segmentWidth;
    const int rightLimit;
    const float stepWidth;
    // The platform's offscreen image lives behind this, so the header does
    // not pull the window system's headers into every user.
    std::unique_ptr<Offscreen> offscreen;
    Poco::SharedPtr<TickHandOff> handOff;
};

} // namespace tw::ui
