#include "HiddenAttribute.h"

#include "Logging.h"

#include <Poco/Exception.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace tw::util {

namespace {

class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : fd(fd) {}
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd; }

private:
    int fd;
};

[[noreturn]] void throwSystemError(const std::string& what, const std::string& path)
{
    throw Poco::SystemException(what + " " + path, std::strerror(errno));
}

/// The drive is usually FAT, whose hidden bit is what the launcher's other
/// platforms honour; other file systems have no such attribute.
class FatHiddenAttribute : public HiddenAttribute
{
public:
    void setHidden(const std::string& absolutePath) override
    {
        struct statfs fileSystem {};
        if (::statfs(absolutePath.c_str(), &fileSystem) != 0) {
            if (errno == ENOENT) {
                TW_LOG(Poco::Message::PRIO_TRACE, "Not hiding %s: it does not exist", absolutePath);
                return;
            }
            throwSystemError("cannot examine", absolutePath);
        }
        if (fileSystem.f_type != MSDOS_SUPER_MAGIC) {
            TW_LOG(Poco::Message::PRIO_TRACE, "Not hiding %s: not on a FAT file system", absolutePath);
            return;
        }
        setFatHiddenBit(absolutePath);
    }

private:
    static void setFatHiddenBit(const std::string& path)
    {
        const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (file.get() < 0)
            throwSystemError("cannot open", path);
        __u32 attributes = 0;
        if (::ioctl(file.get(), FAT_IOCTL_GET_ATTRIBUTES, &attributes) != 0)
            throwSystemError("cannot read the attributes of", path);
        if (attributes & ATTR_HIDDEN)
            return;
        attributes |= ATTR_HIDDEN;
        if (::ioctl(file.get(), FAT_IOCTL_SET_ATTRIBUTES, &attributes) != 0)
            throwSystemError("cannot set the attributes of", path);
    }
};

} // namespace

HiddenAttribute& systemHiddenAttribute()
{
    static FatHiddenAttribute fat;
    return fat;
}

} // namespace tw::util
