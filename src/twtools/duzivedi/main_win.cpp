#include "Duzivedi.h"

#include <windows.h>

#include <cstdlib>

// The tool has no options: the command line is ignored, only the path by
// which the tool was started counts.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    return tw::repair::runDuzivedi(__argc > 0 ? __argv[0] : "");
}
