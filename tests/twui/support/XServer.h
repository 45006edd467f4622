#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Xlib's names (None, Bool, Window) clash with the test framework's, so
// they stay in the source file.
struct _XDisplay;

namespace tw::test {

/// An X window id.
using Window = unsigned long;

/// An Xvfb of this test process alone, so windows of tests running side by
/// side never cover each other. Starting it points DISPLAY at it for this
/// process and its children; it ends by itself when its last client (this
/// process) goes, even after a crash.
class PrivateXServer
{
public:
    /// Starts a server with one screen of width x height pixels; throws
    /// std::runtime_error when none comes up.
    PrivateXServer(int width = 1280, int height = 1024);
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    const std::string& display() const { return name; }

private:
    std::string name;
    _XDisplay* keeper = nullptr;
};

struct Rgb
{
    int r = 0;
    int g = 0;
    int b = 0;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
    bool operator!=(const Rgb& o) const { return !(*this == o); }
    bool isWhitish() const { return r > 200 && g > 200 && b > 200; }
};

std::string toString(const Rgb& c);

/// Pixels read back from the X server, addressed in window coordinates
/// (a picture of part of a window keeps the window's coordinates).
class Picture
{
public:
    Picture(int w, int h) : Picture(0, 0, w, h) {}
    Picture(int x0, int y0, int w, int h) : x0(x0), y0(y0), w(w), h(h), pixels(static_cast<std::size_t>(w) * h) {}
    int width() const { return w; }
    int height() const { return h; }
    Rgb at(int x, int y) const { return pixels.at(index(x, y)); }
    void set(int x, int y, Rgb c) { pixels.at(index(x, y)) = c; }

    /// Number of pixels in the rectangle that satisfy pred.
    template <typename Pred>
    int count(int x, int y, int rw, int rh, Pred pred) const
    {
        int n = 0;
        for (int j = y; j < y + rh; ++j)
            for (int i = x; i < x + rw; ++i)
                n += pred(at(i, j)) ? 1 : 0;
        return n;
    }

    /// True when the two rectangles hold the same pixels.
    bool sameRegion(int x1, int y1, int x2, int y2, int rw, int rh) const;

    /// Writes a binary PPM file.
    void writePpm(const std::string& path) const;

private:
    std::size_t index(int x, int y) const
    {
        if (x < x0 || y < y0 || x >= x0 + w || y >= y0 + h)
            throw std::out_of_range("pixel outside the picture");
        return static_cast<std::size_t>(y - y0) * w + (x - x0);
    }

    int x0;
    int y0;
    int w;
    int h;
    std::vector<Rgb> pixels;
};

/// A client connection of its own, used the way an outside tool would: to
/// find windows, read their pixels and send window-manager messages. Safe
/// to use from a test thread while the toolkit runs its loop.
class XProbe
{
public:
    XProbe();
    ~XProbe();
    XProbe(const XProbe&) = delete;
    XProbe& operator=(const XProbe&) = delete;

    /// The viewable top-level windows.
    std::vector<Window> topLevelWindows();

    /// The one viewable top-level window, waiting up to timeoutSeconds for
    /// it; 0 when none or several are shown.
    Window waitForTopLevelWindow(int timeoutSeconds = 20);

    /// The window's pixels.
    Picture grab(Window w);

    /// The pixels of a rectangle of the window.
    Picture grab(Window w, int x, int y, int width, int height);

    /// The uppermost viewable top-level window (0 when none; an empty
    /// picture then) and its pixels, both read while no other client can
    /// restack or draw: windows that lie over each other are told apart
    /// even while their programs raise them.
    Picture grabUppermost(Window& uppermost);

    /// Paints the window black and asks its program to draw it again (an
    /// Expose event): a window whose program leaves the background to the
    /// server shows, until it draws, what lay over it, such as a window
    /// just closed. Pixels read once it matches again are its own drawing.
    void wipe(Window w);

    /// Position of the window's origin on the screen.
    void originOf(Window w, int& x, int& y);

    /// What a window manager sends when the title bar's close button is
    /// clicked: WM_PROTOCOLS with WM_DELETE_WINDOW.
    void sendCloseRequest(Window w);

    /// The window's _NET_WM_ICON property as 32-bit items (width, height,
    /// ARGB pixels, for each image).
    std::vector<unsigned long> iconProperty(Window w);

    /// The window's title (WM_NAME).
    std::string title(Window w);

private:
    _XDisplay* display;
};

/// Moves the pointer over a window point and presses a key there (through
/// xdotool and the XTEST extension, as from a keyboard).
void pressKey(Window w, int x, int y, const std::string& key);

/// Clicks the left mouse button at a window point.
void click(Window w, int x, int y);

} // namespace tw::test
