#include "Duzivedi.h"
#include "RunningTool.h"

#include <Poco/Net/Net.h>
#include <Poco/UnicodeConverter.h>

#include <windows.h>

#include <string>

namespace {

/// The full path of the running executable in UTF-8, the encoding POCO's
/// file classes take on Windows. The ANSI argument vector would turn a drive
/// folder named outside the user's code page into question marks, and may
/// hold a bare name when the tool was started from a console.
std::string ownExecutablePath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return "";
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        // Cut off: long paths (\\?\ or a system allowing them) go past MAX_PATH.
        path.resize(path.size() * 2);
    }
    std::string utf8;
    Poco::UnicodeConverter::toUTF8(path, utf8);
    return utf8;
}

} // namespace

// The tool has no options: the command line is ignored.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    // Winsock must be started before the first socket; POCO's automatic
    // start lives in an object file that static linking leaves out.
    Poco::Net::initializeNetwork();
    // Windows gives the path the tool was started by, short names and all;
    // its own file must be named in full to be known in a package and to
    // take its new copy under its real name.
    return tw::repair::runDuzivedi(tw::updater::RunningTool::fullPath(ownExecutablePath()));
}
