#include "PrivateFont.h"

#include <Poco/UnicodeConverter.h>

#include <windows.h>

namespace tw::ui {

// The path is UTF-8, as everywhere in the tool; the ANSI call would read it
// in the user's code page and miss a drive folder named in another script.
bool registerPrivateFont(const std::string& path)
{
    std::wstring widePath;
    Poco::UnicodeConverter::toUTF16(path, widePath);
    return AddFontResourceExW(widePath.c_str(), FR_PRIVATE, nullptr) != 0;
}

} // namespace tw::ui
