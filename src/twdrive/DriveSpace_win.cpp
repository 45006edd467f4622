#include "DriveSpace.h"

#include "Logging.h"

#include <Poco/UnicodeConverter.h>

#include <windows.h>

namespace tw::util {

POCO_IMPLEMENT_EXCEPTION(DriveFullException, Poco::WriteFileException, "The drive is full")

namespace DriveSpace {

std::optional<Poco::UInt64> freeBytes(const std::string& path)
{
    std::wstring widePath;
    Poco::UnicodeConverter::toUTF16(path, widePath);
    // The caller's share: a quota leaves less than the drive has.
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(widePath.c_str(), &available, nullptr, nullptr)) {
        TW_LOG(Poco::Message::PRIO_DEBUG, "Cannot tell the free space of %s: system error %s", path,
               std::to_string(GetLastError()));
        return std::nullopt;
    }
    // A drive whose write protection is on refuses the first write with
    // its own error, whatever space it reports.
    const DWORD attributes = GetFileAttributesW(widePath.c_str());
    DWORD flags = 0;
    wchar_t volume[MAX_PATH + 1] = {};
    if (attributes != INVALID_FILE_ATTRIBUTES && GetVolumePathNameW(widePath.c_str(), volume, MAX_PATH) &&
        GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
        (flags & FILE_READ_ONLY_VOLUME) != 0)
        return std::nullopt;
    return static_cast<Poco::UInt64>(available.QuadPart);
}

} // namespace DriveSpace

} // namespace tw::util
