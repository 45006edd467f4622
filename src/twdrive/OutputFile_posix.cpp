#include "OutputFile.h"

#include "DriveSpace.h"

#include <Poco/Exception.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace tw::util {

namespace {

std::string systemError()
{
    return std::strerror(errno);
}

/// fusefat answers a write to a full drive with EPERM, where the kernel's
/// drivers give ENOSPC. Rights are checked when a file is opened, and a
/// drive mounted read-only refuses the open with EROFS, so a write refused
/// with EPERM is one the drive has no room for.
[[noreturn]] void throwWriteError(const std::string& path, bool duringWrite)
{
    const int error = errno;
    if (error == ENOSPC || error == EDQUOT || (duringWrite && error == EPERM))
        throw DriveFullException(path, systemError());
    throw Poco::WriteFileException(path, systemError());
}

} // namespace

OutputFile::OutputFile(const std::string& path, Mode mode) : filePath(path)
{
    const int keepOrEmpty = mode == Mode::Append ? O_APPEND : O_TRUNC;
    handle = ::open(path.c_str(), O_WRONLY | O_CREAT | keepOrEmpty | O_CLOEXEC, 0666);
    if (handle < 0) {
        if (errno == EACCES || errno == EPERM || errno == EROFS)
            throw Poco::FileAccessDeniedException(path, systemError());
        throw Poco::CreateFileException(path, systemError());
    }
}

OutputFile::~OutputFile()
{
    if (handle >= 0)
        ::close(static_cast<int>(handle));
}

void OutputFile::write(const char* data, std::size_t size)
{
    if (handle < 0)
        throw Poco::WriteFileException(filePath, "the file is closed");
    while (size > 0) {
        const ssize_t written = ::write(static_cast<int>(handle), data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            throwWriteError(filePath, true);
        if (written == 0)
            throw Poco::WriteFileException(filePath, "nothing written");
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

void OutputFile::flushToDevice()
{
    if (handle < 0)
        throw Poco::WriteFileException(filePath, "the file is closed");
    // A file system that allocates late finds a full drive only here.
    if (::fdatasync(static_cast<int>(handle)) != 0)
        throwWriteError(filePath, false);
}

void OutputFile::close()
{
    if (handle < 0)
        return;
    const int result = ::close(static_cast<int>(handle));
    handle = -1;
    // The descriptor is gone even when close reports an error (EINTR included).
    if (result != 0)
        throwWriteError(filePath, false);
}

} // namespace tw::util
