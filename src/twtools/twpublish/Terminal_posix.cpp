#include "Terminal.h"

#include <cstdlib>
#include <cstring>

#include <sys/ioctl.h>
#include <unistd.h>

namespace tw::publish::Terminal {

namespace {

const int DEFAULT_COLUMNS = 80;

int descriptor(Stream stream)
{
    return stream == Stream::Output ? STDOUT_FILENO : STDERR_FILENO;
}

} // namespace

bool isInteractive(Stream stream)
{
    if (isatty(descriptor(stream)) == 0)
        return false;
    // A dumb terminal cannot take the bar back with a carriage return.
    const char* term = std::getenv("TERM");
    return term == nullptr || std::strcmp(term, "dumb") != 0;
}

int columns(Stream stream)
{
    winsize size{};
    if (ioctl(descriptor(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return DEFAULT_COLUMNS;
}

} // namespace tw::publish::Terminal
