#include "HiddenAttribute.h"

#include "Logging.h"

#include <Poco/Exception.h>
#include <Poco/UnicodeConverter.h>

#include <windows.h>

#include <string>

namespace tw::util {

namespace {

/// Sets the hidden flag itself, as the system's "attrib +H" does. No
/// program is started for it: Windows looks for a program named without a
/// folder beside the running .exe first, so an "attrib.exe" on the drive
/// would run in its place.
class FileAttributes : public HiddenAttribute
{
public:
    void setHidden(const std::string& absolutePath) override
    {
        std::wstring path;
        Poco::UnicodeConverter::toUTF16(absolutePath, path);
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
                TW_LOG(Poco::Message::PRIO_TRACE, "Not hiding %s: it does not exist", absolutePath);
                return;
            }
            throw Poco::FileException(absolutePath, "system error " + std::to_string(error));
        }
        if ((attributes & FILE_ATTRIBUTE_HIDDEN) != 0)
            return;
        // FILE_ATTRIBUTE_NORMAL is valid only alone.
        const DWORD hidden = (attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL)) | FILE_ATTRIBUTE_HIDDEN;
        if (!SetFileAttributesW(path.c_str(), hidden))
            throw Poco::FileException(absolutePath, "system error " + std::to_string(GetLastError()));
    }
};

} // namespace

HiddenAttribute& systemHiddenAttribute()
{
    static FileAttributes attributes;
    return attributes;
}

} // namespace tw::util
