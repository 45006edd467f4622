#include "OutputFile.h"

#include "DriveSpace.h"

#include <Poco/Exception.h>
#include <Poco/UnicodeConverter.h>

#include <windows.h>

#include <string>

namespace tw::util {

namespace {

std::wstring widePath(const std::string& path)
{
    std::wstring wide;
    Poco::UnicodeConverter::toUTF16(path, wide);
    return wide;
}

std::string systemError()
{
    return "system error " + std::to_string(GetLastError());
}

[[noreturn]] void throwWriteError(const std::string& path)
{
    const DWORD error = GetLastError();
    if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL)
        throw DriveFullException(path, systemError());
    throw Poco::WriteFileException(path, systemError());
}

/// The handle as OutputFile keeps it, and back.
std::intptr_t kept(HANDLE handle)
{
    return reinterpret_cast<std::intptr_t>(handle);
}

HANDLE of(std::intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

} // namespace

OutputFile::OutputFile(const std::string& path, Mode mode) : filePath(path)
{
    const std::wstring wide = widePath(path);
    handle = kept(CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              mode == Mode::Append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (of(handle) == INVALID_HANDLE_VALUE) {
        const std::string error = systemError();
        const DWORD code = GetLastError();
        // Windows answers a folder in the way as it answers a read-only
        // file; the name is taken, as elsewhere, not the place forbidden.
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if ((code == ERROR_ACCESS_DENIED && !folder) || code == ERROR_WRITE_PROTECT)
            throw Poco::FileAccessDeniedException(path, error);
        throw Poco::CreateFileException(path, error);
    }
    // Only this handle writes the file, so starting at its end appends;
    // GENERIC_WRITE (not FILE_APPEND_DATA alone) keeps FlushFileBuffers allowed.
    LARGE_INTEGER start{};
    if (mode == Mode::Append && !SetFilePointerEx(of(handle), start, nullptr, FILE_END)) {
        const std::string error = systemError();
        CloseHandle(of(handle));
        handle = kept(INVALID_HANDLE_VALUE);
        throw Poco::CreateFileException(path, error);
    }
}

OutputFile::~OutputFile()
{
    if (of(handle) != INVALID_HANDLE_VALUE)
        CloseHandle(of(handle));
}

void OutputFile::write(const char* data, std::size_t size)
{
    if (of(handle) == INVALID_HANDLE_VALUE)
        throw Poco::WriteFileException(filePath, "the file is closed");
    while (size > 0) {
        const DWORD piece = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(of(handle), data, piece, &written, nullptr))
            throwWriteError(filePath);
        if (written == 0)
            throw Poco::WriteFileException(filePath, "nothing written");
        data += written;
        size -= written;
    }
}

void OutputFile::flushToDevice()
{
    if (of(handle) == INVALID_HANDLE_VALUE)
        throw Poco::WriteFileException(filePath, "the file is closed");
    if (!FlushFileBuffers(of(handle)))
        throwWriteError(filePath);
}

void OutputFile::close()
{
    if (of(handle) == INVALID_HANDLE_VALUE)
        return;
    const BOOL closed = CloseHandle(of(handle));
    handle = kept(INVALID_HANDLE_VALUE);
    if (!closed)
        throw Poco::WriteFileException(filePath, systemError());
}

} // namespace tw::util
