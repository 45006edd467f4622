#include "DriveSpace.h"

#include "Logging.h"

#include <cerrno>
#include <cstring>

#include <sys/statvfs.h>
#include <unistd.h>

namespace tw::util {

POCO_IMPLEMENT_EXCEPTION(DriveFullException, Poco::WriteFileException, "The drive is full")

namespace DriveSpace {

std::optional<Poco::UInt64> freeBytes(const std::string& path)
{
    struct statvfs fileSystem {};
    if (::statvfs(path.c_str(), &fileSystem) != 0) {
        TW_LOG(Poco::Message::PRIO_DEBUG, "Cannot tell the free space of %s: %s", path, std::string(std::strerror(errno)));
        return std::nullopt;
    }
    if (fileSystem.f_flag & ST_RDONLY)
        return std::nullopt;
    // The blocks a file system keeps back for the superuser are this
    // program's to write when it runs as the superuser.
    const auto blocks = ::geteuid() == 0 ? fileSystem.f_bfree : fileSystem.f_bavail;
    return static_cast<Poco::UInt64>(blocks) * static_cast<Poco::UInt64>(fileSystem.f_frsize);
}

} // namespace DriveSpace

} // namespace tw::util
