#include "RunningTool.h"

#include "DurableFiles.h"

#include <Poco/Exception.h>
#include <Poco/UTF8String.h>
#include <Poco/UnicodeConverter.h>

#include <windows.h>

#include <string>

namespace tw::updater::RunningTool {

void setAside(const std::string& running, const std::string& aside)
{
    // Between this rename and the new copy's, the tool's place is empty: a
    // power cut there leaves the previous copy in aside and the new one in
    // its work folder. Windows allows no other way for a running program:
    // it can be renamed, never replaced.
    if (tw::util::DurableFiles::renameOver(running, aside) != tw::util::DurableFiles::Renamed::Done)
        throw Poco::FileException("cannot set the running tool aside", aside);
}

bool leavesPlaceFree()
{
    return true;
}

std::string fullPath(const std::string& path)
{
    std::wstring wide;
    Poco::UnicodeConverter::toUTF16(path, wide);
    std::wstring full(MAX_PATH, L'\0');
    DWORD length = GetLongPathNameW(wide.c_str(), full.data(), static_cast<DWORD>(full.size()));
    if (length > full.size()) {
        full.resize(length);
        length = GetLongPathNameW(wide.c_str(), full.data(), static_cast<DWORD>(full.size()));
    }
    if (length == 0 || length >= full.size())
        return path;
    full.resize(length);
    std::string utf8;
    Poco::UnicodeConverter::toUTF8(full, utf8);
    return utf8;
}

bool isSamePath(const std::string& a, const std::string& b)
{
    // A tool started through a short path must still know its own file in
    // a package, whose names are long.
    return Poco::UTF8::icompare(fullPath(a), fullPath(b)) == 0;
}

} // namespace tw::updater::RunningTool
