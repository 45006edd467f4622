#include "PrivateFont.h"

#include <fontconfig/fontconfig.h>

#include <sys/stat.h>

namespace tw::ui {

bool registerPrivateFont(const std::string& path)
{
    // fontconfig would take a directory as a whole folder of fonts.
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    // Application fonts of the current configuration: seen by this process's
    // font lists and matches (and so by the toolkit's Xft drawing) only.
    return FcConfigAppFontAddFile(FcConfigGetCurrent(), reinterpret_cast<const FcChar8*>(path.c_str())) == FcTrue;
}

} // namespace tw::ui
