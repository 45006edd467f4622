#include "XServer.h"

#include <X11/Xlib.h>

#include "ProcessRun.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace tw::test {

namespace {

// Shifts the mask down to its lowest set bit and the pixel by as much. With mask 0xff00, pixel
// 0x123456 is shifted by 8 and gives 0x34, which is 52. The value is not scaled, so the range 0 to
// 255 relies on eight-bit masks. A zero mask gives 0.
int channel(unsigned long pixel, unsigned long mask)
{
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
    }
    return static_cast<int>((pixel >> shift) & mask);
}

/// Connections that keep private servers alive until the process ends;
/// held here so that they stay reachable (and are not taken for leaks).
std::vector<Display*>& keptConnections()
{
    // Allocated once and never deleted, so no static destructor drops the pointers at exit.
    static auto* kept = new std::vector<Display*>;
    return *kept;
}

void runXdotool(const std::vector<std::string>& args)
{
    const ProcessResult result = runProcess("xdotool", args);
    if (result.exitCode != 0)
        throw std::runtime_error("xdotool failed: " + result.err);
}

} // namespace

namespace {

/// One Xvfb on a display it picks itself; the display's number, or "" when
/// the server ended before it took one.
std::string startXvfb(int width, int height)
{
    Poco::Pipe displayPipe;
    Poco::Pipe errPipe;
    // -displayfd picks a free display and reports it once the server is
    // ready; -terminate ends the server when its last client disconnects.
    std::vector<std::string> args = {"-displayfd", "1", "-screen", "0",
                                     std::to_string(width) + "x" + std::to_string(height) + "x24",
                                     "-nolisten", "tcp", "-terminate"};
    Poco::ProcessHandle handle = Poco::Process::launch("Xvfb", args, nullptr, &displayPipe, &errPipe);
    std::thread([errPipe]() mutable {
        Poco::PipeInputStream err(errPipe);
        std::string ignored;
        while (std::getline(err, ignored)) {
        }
    }).detach();
    Poco::PipeInputStream out(displayPipe);
    std::string number;
    std::getline(out, number);
    if (number.empty())
        handle.wait();
    return number;
}

} // namespace

PrivateXServer::PrivateXServer(int width, int height)
{
    // Servers that start at the same moment can both take a display that
    // looks free, and the later one ends: it is started again, a few times.
    std::string number;
    for (int attempt = 0; attempt < 5 && number.empty(); ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(200 * attempt));
        number = startXvfb(width, height);
    }
    if (number.empty())
        throw std::runtime_error("Xvfb did not start");
    name = ":" + number;
    setenv("DISPLAY", name.c_str(), 1);
    // A client of our own from the start, so the server lives exactly as
    // long as this process.
    keeper = XOpenDisplay(name.c_str());
    if (keeper == nullptr)
        throw std::runtime_error("cannot connect to " + name);
    keptConnections().push_back(keeper);
}

// Leaves the keeper connection open on purpose. With -terminate, closing the last connection would
// end the server, while other objects of the test may still be using it.
PrivateXServer::~PrivateXServer() = default;

std::string toString(const Rgb& c)
{
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// Stops at the first difference. Both rectangles have to lie inside the picture, since at() throws
// std::out_of_range otherwise; an empty rectangle counts as equal.
bool Picture::sameRegion(int x1, int y1, int x2, int y2, int rw, int rh) const
{
    for (int j = 0; j < rh; ++j)
        for (int i = 0; i < rw; ++i)
            if (at(x1 + i, y1 + j) != at(x2 + i, y2 + j))
                return false;
    return true;
}

void Picture::writePpm(const std::string& path) const
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        throw std::runtime_error("cannot write " + path);
    // The header is text, with 255 as the highest channel value; three raw bytes per pixel follow,
    // row by row from the top, the order in which pixels are stored.
    std::fprintf(f, "P6\n%d %d\n255\n", w, h);
    for (const Rgb& c : pixels) {
        const unsigned char rgb[3] = {static_cast<unsigned char>(c.r), static_cast<unsigned char>(c.g),
                                      static_cast<unsigned char>(c.b)};
        std::fwrite(rgb, 1, 3, f);
    }
    std::fclose(f);
}

XProbe::XProbe() : display(XOpenDisplay(nullptr))
{
    if (display == nullptr)
        throw std::runtime_error("cannot open the X display");
}

// Closes the probe's own connection only; the server stays up through the keeper connection of
// PrivateXServer.
XProbe::~XProbe()
{
    XCloseDisplay(display);
}

// Keeps the order of XQueryTree, which lists children from the bottom of the stack to the top.
// grabUppermost() depends on this when it takes the last element. InputOnly windows are left out
// because they have no pixels.
std::vector<Window> XProbe::topLevelWindows()
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> shown;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0)
        return shown;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.map_state == IsViewable
            && attributes.c_class == InputOutput)
            shown.push_back(children[i]);
    }
    if (children != nullptr)
        XFree(children);
    return shown;
}

Window XProbe::waitForTopLevelWindow(int timeoutSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::vector<Window> shown = topLevelWindows();
        if (shown.size() == 1)
            return shown.front();
        // Several windows end the wait at once, as the caller could not tell which one is meant.
        // Only an empty screen is polled again, every 20 ms.
        if (shown.size() > 1)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

Picture XProbe::grab(Window w)
{
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, w, &attributes) == 0)
        throw std::runtime_error("no such window");
    return grab(w, 0, 0, attributes.width, attributes.height);
}

Picture XProbe::grabUppermost(Window& uppermost)
{
    // The pixels of a window under another one are that other one's: the
    // stacking read and the pixels must be of one and the same instant.
    struct ServerHeld
    {
        // While the grab lasts the server handles requests from this connection alone, so the
        // queries below still work while other clients wait. The destructor also lifts the grab
        // when grab() throws; without its flush the release could stay in Xlib's buffer and keep
        // the toolkit blocked.
        explicit ServerHeld(_XDisplay* d) : display(d) { XGrabServer(display); }
        ~ServerHeld()
        {
            XUngrabServer(display);
            XFlush(display);
        }
        _XDisplay* display;
    } held(display);
    const std::vector<Window> shown = topLevelWindows();
    uppermost = shown.empty() ? 0 : shown.back();
    return uppermost == 0 ? Picture(0, 0) : grab(uppermost);
}

// The rectangle must lie within the window, and the window must be viewable, or the server answers
// XGetImage with an error.
Picture XProbe::grab(Window w, int x, int y, int width, int height)
{
    XImage* image = XGetImage(display, w, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (image == nullptr)
        throw std::runtime_error("cannot read the window's pixels");
    // The picture keeps window coordinates while the image counts from 0. For a rectangle at (10,
    // 20), image pixel (0, 0) is stored as picture pixel (10, 20).
    Picture picture(x, y, width, height);
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i) {
            const unsigned long pixel = XGetPixel(image, i, j);
            picture.set(x + i, y + j,
                        Rgb{channel(pixel, image->red_mask), channel(pixel, image->green_mask),
                            channel(pixel, image->blue_mask)});
        }
    XDestroyImage(image);
    return picture;
}

void XProbe::wipe(Window w)
{
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, w, &attributes) == 0)
        return;
    GC gc = XCreateGC(display, w, 0, nullptr);
    XSetForeground(display, gc, BlackPixel(display, DefaultScreen(display)));
    XFillRectangle(display, w, gc, 0, 0, static_cast<unsigned>(attributes.width),
                   static_cast<unsigned>(attributes.height));
    XFreeGC(display, gc);
    // Zero width and height reach to the window's far edges, and True requests the Expose event.
    // The black fill has to come first: on a window without a background this call leaves the
    // pixels alone, so black stays until the program draws.
    XClearArea(display, w, 0, 0, 0, 0, True);
    XFlush(display);
}

// Translates the window's point (0, 0) to root coordinates, so the result holds even if the window
// sits inside another one.
void XProbe::originOf(Window w, int& x, int& y)
{
    Window child = 0;
    XTranslateCoordinates(display, w, DefaultRootWindow(display), 0, 0, &x, &y, &child);
}

void XProbe::sendCloseRequest(Window w)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window, which is the
    // toolkit. No reply is awaited, hence the flush.
    XSendEvent(display, w, False, NoEventMask, &event);
    XFlush(display);
}

std::vector<unsigned long> XProbe::iconProperty(Window w)
{
    std::vector<unsigned long> items;
    const Atom property = XInternAtom(display, "_NET_WM_ICON", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // The length limit counts 32-bit items, here 16,777,216 of them. A missing property or one of
    // another type reports a count of zero, so the result is empty.
    if (XGetWindowProperty(display, w, property, 0, 1L << 24, False, XA_CARDINAL, &type, &format, &count,
                           &remaining, &data)
            == Success
        && data != nullptr) {
        // Xlib hands 32-bit items over as longs.
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        items.assign(values, values + count);
        XFree(data);
    }
    return items;
}

// Returns an empty string both for a window without a name and for one whose name is empty.
std::string XProbe::title(Window w)
{
    char* name = nullptr;
    std::string result;
    if (XFetchName(display, w, &name) != 0 && name != nullptr) {
        result = name;
        XFree(name);
    }
    return result;
}

// The coordinates are relative to the window. Pointer and key take two xdotool runs; if the first
// fails it throws and no key is sent.
void pressKey(Window w, int x, int y, const std::string& key)
{
    runXdotool({"mousemove", "--window", std::to_string(w), std::to_string(x), std::to_string(y)});
    runXdotool({"key", key});
}

void click(Window w, int x, int y)
{
    runXdotool({"mousemove", "--window", std::to_string(w), std::to_string(x), std::to_string(y)});
    runXdotool({"click", "1"});
}

} // namespace tw::test
