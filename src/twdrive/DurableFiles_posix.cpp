#include "DurableFiles.h"

#include <Poco/Exception.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw::util::DurableFiles {

namespace {

[[noreturn]] void throwSystemError(const std::string& what, int error)
{
    const std::string text = std::strerror(error);
    switch (error) {
    case ENOENT:
        throw Poco::FileNotFoundException(what, text);
    case EACCES:
    case EPERM:
    case EROFS:
        throw Poco::FileAccessDeniedException(what, text);
    case EEXIST:
    case ENOTEMPTY:
    case EISDIR:
        throw Poco::FileExistsException(what, text);
    default:
        throw Poco::FileException(what, text);
    }
}

bool isFile(const std::string& path, struct stat& status)
{
    return ::lstat(path.c_str(), &status) == 0;
}

} // namespace

Renamed renameOver(const std::string& from, const std::string& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0) {
        if (errno == EXDEV)
            return Renamed::OtherFileSystem;
        throwSystemError(from + " -> " + to, errno);
    }
    // rename() leaves both names in place when they are two names of one
    // file; the caller asked for from to be gone.
    if (isSameFile(from, to) && ::unlink(from.c_str()) != 0)
        throwSystemError(from, errno);
    return Renamed::Done;
}

void remove(const std::string& path)
{
    // Nothing on a POSIX system holds a file against its removal, so there
    // is nothing to wait for.
    struct stat status {};
    if (!isFile(path, status))
        throwSystemError(path, errno);
    const int result = S_ISDIR(status.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
    if (result != 0)
        throwSystemError(path, errno);
}

bool linkFile(const std::string& existing, const std::string& newName)
{
    if (::link(existing.c_str(), newName.c_str()) == 0)
        return true;
    switch (errno) {
    case EPERM:      // FAT and other file systems without links
    case EOPNOTSUPP: // the same, as some file systems say it
    case ENOSYS:
    case EXDEV:
    case EMLINK:
        return false;
    default:
        throwSystemError(existing + " -> " + newName, errno);
    }
}

bool isSameFile(const std::string& a, const std::string& b)
{
    struct stat aStatus {};
    struct stat bStatus {};
    return isFile(a, aStatus) && isFile(b, bStatus) && aStatus.st_dev == bStatus.st_dev &&
           aStatus.st_ino == bStatus.st_ino;
}

bool syncsInBatches()
{
    return true;
}

void syncFileSystem(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throwSystemError(path, errno);
    const int result = ::syncfs(fd);
    const int error = errno;
    ::close(fd);
    // Since Linux 5.8 syncfs also reports the write errors of the file
    // system that came since the descriptor was opened.
    if (result != 0)
        throwSystemError("sync of " + path, error);
}

} // namespace tw::util::DurableFiles
