// twdialogs <request file>: shows one of the tool's dialogs, drawn by the
// tool's own window code in this build, until it is closed or the process
// is ended; "twdialogs wait" runs without a window until it is ended, a
// running program whose file a test wants in use. The end-to-end tests of the Windows build take their reference
// pictures from it: under Wine the drawing (GDI fonts, Wine's own
// rendering) differs from the toolkit's on X, so only a Windows program of
// the same code draws what the tool must show.
//
// The request file (UTF-8, one item a line): the drive folder whose .lib
// gives the texts' locale and the typeface, the kind (info, progress or
// result), the heading and the two lines. A file rather than arguments, so
// that texts and folders outside the console's code page arrive intact.

#include "InfoDialog.h"
#include "ProgressDialog.h"
#include "TidewellDirectory.h"
#include "UI.h"

#include <Poco/FileStream.h>
#include <Poco/UnicodeConverter.h>

#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> requestLines()
{
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> lines;
    if (args == nullptr || count < 2)
        return lines;
    std::string path;
    Poco::UnicodeConverter::toUTF8(std::wstring(args[1]), path);
    LocalFree(args);
    Poco::FileInputStream in(path);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int)
{
    if (std::string(commandLine) == "wait") {
        Sleep(INFINITE);
        return 0;
    }
    std::vector<std::string> request = requestLines();
    if (request.size() < 5)
        return 2;
    request.resize(5);
    const std::string& drive = request[0];
    const std::string& kind = request[1];
    tw::util::TidewellDirectory::initFromProgramPath(drive + "\\duzivedi.exe");
    tw::ui::UI::init(nullptr);
    if (kind == "info") {
        tw::ui::showInfoDialog(request[2], request[3], request[4]);
    } else if (kind == "progress") {
        tw::ui::ProgressDialog dialog(true, request[2], request[3], request[4]);
        dialog.showModal();
    } else if (kind == "result") {
        tw::ui::ProgressDialog dialog(true, "", "", "");
        dialog.showResult(request[2], request[3], request[4]);
        dialog.showModal();
    } else {
        return 2;
    }
    return 0;
}
