#include "PrivateFont.h"

#include <windows.h>

namespace tw::ui {

bool registerPrivateFont(const std::string& path)
{
    return AddFontResourceExA(path.c_str(), FR_PRIVATE, nullptr) != 0;
}

} // namespace tw::ui
