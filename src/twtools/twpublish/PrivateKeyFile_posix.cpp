#include "PrivateKeyFile.h"

#include <Poco/Exception.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace tw::publish::PrivateKeyFile {

namespace {

std::string systemError(int error)
{
    return std::strerror(error);
}

/// Writes everything and syncs; false with errno set on failure.
bool writeAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<std::size_t>(written);
    }
    return ::fsync(fd) == 0;
}

} // namespace

void create(const std::string& path, const std::string& text)
{
    // O_EXCL: an existing file, or a link planted at the name, is refused
    // rather than written through. The mode is set by the creation itself,
    // so the key is never readable by others, not even for a moment.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        if (error == EEXIST)
            throw Poco::FileExistsException(path, "a key file is never replaced");
        throw Poco::CreateFileException(path, systemError(error));
    }
    const bool written = writeAll(fd, text);
    const int writeError = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        ::unlink(path.c_str());
        throw Poco::WriteFileException(path, systemError(written ? errno : writeError));
    }
}

} // namespace tw::publish::PrivateKeyFile
