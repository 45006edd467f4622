/*
 * Asks the C runtime whether a standard stream is a terminal, and the console how wide its window
 * is.
 */
#include "Terminal.h"

#include <io.h>
#include <stdio.h>
#include <windows.h>

namespace tw::publish::Terminal {

namespace {

const int DEFAULT_COLUMNS = 80;

DWORD handleId(Stream stream)
{
    return stream == Stream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
}

} // namespace

bool isInteractive(Stream stream)
{
    return _isatty(_fileno(stream == Stream::Output ? stdout : stderr)) != 0;
}

int columns(Stream stream)
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    // Both edges are inclusive: columns 0 to 119 make a width of 120.
    if (GetConsoleScreenBufferInfo(GetStdHandle(handleId(stream)), &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
    return DEFAULT_COLUMNS;
}

} // namespace tw::publish::Terminal
