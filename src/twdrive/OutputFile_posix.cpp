#include "OutputFile.h"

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

} // namespace

OutputFile::OutputFile(const std::string& path, Mode mode) : filePath(path)
{
    const int keepOrEmpty = mode == Mode::Append ? O_APPEND : O_TRUNC;
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | keepOrEmpty | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM || errno == EROFS)
            throw Poco::FileAccessDeniedException(path, systemError());
        throw Poco::CreateFileException(path, systemError());
    }
}

OutputFile::~OutputFile()
{
    if (fd >= 0)
        ::close(fd);
}

void OutputFile::write(const char* data, std::size_t size)
{
    if (fd < 0)
        throw Poco::WriteFileException(filePath, "the file is closed");
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw Poco::WriteFileException(filePath, written < 0 ? systemError() : "nothing written");
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

void OutputFile::flushToDevice()
{
    if (fd < 0 || ::fdatasync(fd) != 0)
        throw Poco::WriteFileException(filePath, fd < 0 ? "the file is closed" : systemError());
}

void OutputFile::close()
{
    if (fd < 0)
        return;
    const int result = ::close(fd);
    fd = -1;
    // The descriptor is gone even when close reports an error (EINTR included).
    if (result != 0)
        throw Poco::WriteFileException(filePath, systemError());
}

} // namespace tw::util
