#include "DurableFiles.h"

#include <Poco/Exception.h>
#include <Poco/UnicodeConverter.h>

#include <windows.h>

#include <string>

namespace tw::util::DurableFiles {

namespace {

std::wstring widePath(const std::string& path)
{
    std::wstring wide;
    Poco::UnicodeConverter::toUTF16(path, wide);
    return wide;
}

[[noreturn]] void throwSystemError(const std::string& what, DWORD error)
{
    const std::string text = "system error " + std::to_string(error);
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        throw Poco::FileNotFoundException(what, text);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_WRITE_PROTECT:
        throw Poco::FileAccessDeniedException(what, text);
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        throw Poco::FileExistsException(what, text);
    default:
        throw Poco::FileException(what, text);
    }
}

} // namespace

Renamed renameOver(const std::string& from, const std::string& to)
{
    // Without MOVEFILE_COPY_ALLOWED the move stays a rename and fails
    // between volumes instead of copying.
    if (MoveFileExW(widePath(from).c_str(), widePath(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return Renamed::Done;
    const DWORD error = GetLastError();
    if (error == ERROR_NOT_SAME_DEVICE)
        return Renamed::OtherFileSystem;
    throwSystemError(from + " -> " + to, error);
}

bool linkFile(const std::string& existing, const std::string& newName)
{
    if (CreateHardLinkW(widePath(newName).c_str(), widePath(existing).c_str(), nullptr))
        return true;
    switch (const DWORD error = GetLastError()) {
    case ERROR_INVALID_FUNCTION: // FAT and exFAT, which have no links
    case ERROR_NOT_SUPPORTED:
    case ERROR_NOT_SAME_DEVICE:
    case ERROR_TOO_MANY_LINKS:
        return false;
    default:
        throwSystemError(existing + " -> " + newName, error);
    }
}

bool syncsInBatches()
{
    return false;
}

void syncFileSystem(const std::string&)
{
    // Flushing a whole volume needs administrator rights on Windows, which
    // the tool does not ask for: each file is flushed before it is closed
    // and every rename is written through instead. Whether a USB stick's
    // own cache honours those flushes is the stick's; Wine cannot show it.
}

} // namespace tw::util::DurableFiles
