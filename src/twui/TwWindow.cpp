#include "TwWindow.h"

#include "ToolkitLock.h"
#include "WidgetHelpers.h"

#include "CurrentLocale.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Window.H>

#include <algorithm>

namespace tw::ui {

namespace {

const int WINDOW_WIDTH = 800;
const int WINDOW_HEIGHT = 600;
// Space kept below the lowest text or button of a window made taller.
const int BOTTOM_MARGIN = 40;

} // namespace

TwWindow::TwWindow()
    : title(util::CurrentLocale::getText("TIDEWELL", "Tidewell")),
      window(new Fl_Window(WINDOW_WIDTH, WINDOW_HEIGHT, title.c_str())),
      background(createBackgroundBox())
{
    window->callback(windowCallback, this);
}

TwWindow::~TwWindow()
{
    delete window;
}

void TwWindow::showModal()
{
    // Fl::w()/Fl::h() are the work area; its origin is deliberately not added.
    const int x = (Fl::w() - window->w()) / 2;
    const int y = std::max(0, (Fl::h() - window->h()) / 2);
    window->resize(x, y, window->w(), window->h());
    window->show();
    while (window->shown())
        Fl::wait();
    // The hide is still in the toolkit's output buffer; the caller may wait
    // a long time (for a worker, say) before the loop would send it.
    Fl::flush();
}

void TwWindow::fitHeight(int contentBottom)
{
    const int height = std::max(WINDOW_HEIGHT, contentBottom + BOTTOM_MARGIN);
    if (height != window->h()) {
        // Without a resizable widget the toolkit leaves the children where
        // the layout put them instead of stretching them with the window.
        Fl_Widget* stretched = window->resizable();
        window->resizable(nullptr);
        background->size(window->w(), height);
        // A shown window moves up as far as it must to end on the screen.
        const int y = window->shown() ? std::max(0, std::min(window->y(), Fl::h() - height)) : window->y();
        window->resize(window->x(), y, window->w(), height);
        window->resizable(stretched);
    }
    // The layout has moved children: a later resize by the user starts
    // from where they are now.
    window->init_sizes();
}

void TwWindow::close()
{
    // Called from the worker too: the toolkit lock orders the hide with the
    // main thread's drawing, and the wake-up lets showModal see it.
    ToolkitLock lock;
    if (window->shown())
        window->hide();
}

void TwWindow::onCloseRequest(Fl_Widget*)
{
    Fl_Window::default_callback(window, this);
}

void TwWindow::windowCallback(Fl_Widget* w, void* data)
{
    static_cast<TwWindow*>(data)->onCloseRequest(w);
}

void TwWindow::hideWindowCallback(Fl_Widget*, void* data)
{
    static_cast<TwWindow*>(data)->window->hide();
}

} // namespace tw::ui
