/*
 * Loaded into the tool (LD_PRELOAD) by the power-cut tests: numbers every
 * change the tool makes to the drive, and stops the whole tool right after
 * the chosen one, so that the test can take the drive's picture at that
 * instant. It changes nothing the tool does.
 *
 *   TW_CUT_DRIVE    the drive folder, ending in "/": only calls on paths
 *                   below it count
 *   TW_CUT_IGNORE   one path below it that never counts (the log file,
 *                   whose lines come from two threads in no fixed order)
 *   TW_CUT_JOURNAL  a file outside the drive that gets one line per change:
 *                   "<number>\t<call>\t<path>[\t<second path>]"
 *   TW_CUT_AT       the number after which the tool stops (SIGSTOP); 0 or
 *                   unset: never
 *
 * A change is a call that creates, writes (the first write into a file
 * after it is opened), renames, removes, truncates, syncs or changes the
 * rights of something on the drive. The worker makes them one at a time in
 * an order fixed by the packages, so a number names the same moment in
 * every run of the same release.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static const char* drive;
static size_t driveLength;
static const char* ignored;
static int journal = -1;
static long stopAt;
static long counted;

/* The inode each descriptor was last written to, so that only the first
 * write into a file counts: after that, its bytes go on arriving. */
#define TRACKED_FDS 4096
static ino_t writtenInode[TRACKED_FDS];

__attribute__((constructor)) static void setUp(void)
{
    drive = getenv("TW_CUT_DRIVE");
    driveLength = drive ? strlen(drive) : 0;
    ignored = getenv("TW_CUT_IGNORE");
    const char* at = getenv("TW_CUT_AT");
    stopAt = at ? atol(at) : 0;
    const char* journalPath = getenv("TW_CUT_JOURNAL");
    if (journalPath)
        journal = (int)syscall(SYS_openat, AT_FDCWD, journalPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

static void* next(const char* name)
{
    return dlsym(RTLD_NEXT, name);
}

/* The absolute form of a path as a call sees it, without resolving links. */
static int absolute(int dirfd, const char* path, char* out)
{
    if (!path)
        return 0;
    if (path[0] == '/')
        return snprintf(out, PATH_MAX, "%s", path) < PATH_MAX;
    char base[PATH_MAX];
    if (dirfd == AT_FDCWD) {
        if (!getcwd(base, sizeof base))
            return 0;
    } else {
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
        const ssize_t n = readlink(link, base, sizeof base - 1);
        if (n <= 0)
            return 0;
        base[n] = '\0';
    }
    return snprintf(out, PATH_MAX, "%s/%s", base, path) < PATH_MAX;
}

static int fdPath(int fd, char* out)
{
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, out, PATH_MAX - 1);
    if (n <= 0)
        return 0;
    out[n] = '\0';
    return 1;
}

/* Below the drive folder, or the folder itself (named without its "/"). */
static int onDrive(const char* path)
{
    if (!drive || driveLength == 0 || (ignored && strcmp(path, ignored) == 0))
        return 0;
    return strncmp(path, drive, driveLength) == 0 ||
           (strncmp(path, drive, driveLength - 1) == 0 && path[driveLength - 1] == '\0');
}

/* Numbers one change, writes its journal line and stops the tool when it
 * is the chosen one. Keeps errno as the call left it. */
static void changed(const char* call, const char* path, const char* second)
{
    const int savedErrno = errno;
    const long number = __atomic_add_fetch(&counted, 1, __ATOMIC_SEQ_CST);
    if (journal >= 0) {
        char line[2 * PATH_MAX + 64];
        const int n = snprintf(line, sizeof line, "%ld\t%s\t%s%s%s\n", number, call, path, second ? "\t" : "",
                               second ? second : "");
        if (n > 0)
            syscall(SYS_write, journal, line, (size_t)(n < (int)sizeof line ? n : (int)sizeof line - 1));
    }
    /* Sent to this thread, which then stops with its whole process before
     * it returns: sent to the process, the signal may go to another thread,
     * and this one make another change before the stop reaches it. */
    if (number == stopAt)
        syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), SIGSTOP);
    errno = savedErrno;
}

static void pathChanged(const char* call, int dirfd, const char* path)
{
    char full[PATH_MAX];
    if (absolute(dirfd, path, full) && onDrive(full))
        changed(call, full, NULL);
}

static void twoPathsChanged(const char* call, int fromDirfd, const char* from, int toDirfd, const char* to)
{
    char fullFrom[PATH_MAX];
    char fullTo[PATH_MAX];
    if (!absolute(fromDirfd, from, fullFrom) || !absolute(toDirfd, to, fullTo))
        return;
    if (onDrive(fullFrom) || onDrive(fullTo))
        changed(call, fullFrom, fullTo);
}

static void fdChanged(const char* call, int fd)
{
    char path[PATH_MAX];
    if (fdPath(fd, path) && onDrive(path))
        changed(call, path, NULL);
}

static void fdWritten(const char* call, int fd)
{
    char path[PATH_MAX];
    struct stat st;
    if (fd < 0 || !fdPath(fd, path) || !onDrive(path) || fstat(fd, &st) != 0)
        return;
    if (fd < TRACKED_FDS) {
        if (writtenInode[fd] == st.st_ino)
            return;
        writtenInode[fd] = st.st_ino;
    }
    changed(call, path, NULL);
}

static int writes(int flags)
{
    return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
}

static void opened(const char* call, int fd, int flags)
{
    if (fd < 0)
        return;
    if (fd < TRACKED_FDS)
        writtenInode[fd] = 0;
    if (writes(flags))
        fdChanged(call, fd);
}

/* ---- Opening ------------------------------------------------------------ */

#define MODE_ARGUMENT(flags, mode)                                                                                 \
    mode_t mode = 0;                                                                                               \
    if ((flags) & (O_CREAT | __O_TMPFILE)) {                                                                       \
        va_list args;                                                                                              \
        va_start(args, flags);                                                                                     \
        mode = va_arg(args, mode_t);                                                                               \
        va_end(args);                                                                                              \
    }

int open(const char* path, int flags, ...)
{
    MODE_ARGUMENT(flags, mode)
    const int fd = ((int (*)(const char*, int, ...))next("open"))(path, flags, mode);
    opened("open", fd, flags);
    return fd;
}

int open64(const char* path, int flags, ...)
{
    MODE_ARGUMENT(flags, mode)
    const int fd = ((int (*)(const char*, int, ...))next("open64"))(path, flags, mode);
    opened("open", fd, flags);
    return fd;
}

int openat(int dirfd, const char* path, int flags, ...)
{
    MODE_ARGUMENT(flags, mode)
    const int fd = ((int (*)(int, const char*, int, ...))next("openat"))(dirfd, path, flags, mode);
    opened("open", fd, flags);
    return fd;
}

int openat64(int dirfd, const char* path, int flags, ...)
{
    MODE_ARGUMENT(flags, mode)
    const int fd = ((int (*)(int, const char*, int, ...))next("openat64"))(dirfd, path, flags, mode);
    opened("open", fd, flags);
    return fd;
}

int creat(const char* path, mode_t mode)
{
    const int fd = ((int (*)(const char*, mode_t))next("creat"))(path, mode);
    opened("open", fd, O_CREAT | O_WRONLY | O_TRUNC);
    return fd;
}

int creat64(const char* path, mode_t mode)
{
    const int fd = ((int (*)(const char*, mode_t))next("creat64"))(path, mode);
    opened("open", fd, O_CREAT | O_WRONLY | O_TRUNC);
    return fd;
}

/* ---- Writing -------------------------------------------------------------- */

ssize_t write(int fd, const void* buffer, size_t size)
{
    const ssize_t n = ((ssize_t(*)(int, const void*, size_t))next("write"))(fd, buffer, size);
    if (n > 0)
        fdWritten("write", fd);
    return n;
}

ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset)
{
    const ssize_t n = ((ssize_t(*)(int, const void*, size_t, off_t))next("pwrite"))(fd, buffer, size, offset);
    if (n > 0)
        fdWritten("write", fd);
    return n;
}

ssize_t pwrite64(int fd, const void* buffer, size_t size, off64_t offset)
{
    const ssize_t n = ((ssize_t(*)(int, const void*, size_t, off64_t))next("pwrite64"))(fd, buffer, size, offset);
    if (n > 0)
        fdWritten("write", fd);
    return n;
}

ssize_t writev(int fd, const struct iovec* iov, int count)
{
    const ssize_t n = ((ssize_t(*)(int, const struct iovec*, int))next("writev"))(fd, iov, count);
    if (n > 0)
        fdWritten("write", fd);
    return n;
}

ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t size, unsigned int flags)
{
    const ssize_t n = ((ssize_t(*)(int, off64_t*, int, off64_t*, size_t, unsigned int))next("copy_file_range"))(
        in, inOffset, out, outOffset, size, flags);
    if (n > 0)
        fdWritten("write", out);
    return n;
}

ssize_t sendfile(int out, int in, off_t* offset, size_t size)
{
    const ssize_t n = ((ssize_t(*)(int, int, off_t*, size_t))next("sendfile"))(out, in, offset, size);
    if (n > 0)
        fdWritten("write", out);
    return n;
}

int ftruncate(int fd, off_t length)
{
    const int result = ((int (*)(int, off_t))next("ftruncate"))(fd, length);
    if (result == 0)
        fdChanged("truncate", fd);
    return result;
}

int ftruncate64(int fd, off64_t length)
{
    const int result = ((int (*)(int, off64_t))next("ftruncate64"))(fd, length);
    if (result == 0)
        fdChanged("truncate", fd);
    return result;
}

int fallocate(int fd, int mode, off_t offset, off_t length)
{
    const int result = ((int (*)(int, int, off_t, off_t))next("fallocate"))(fd, mode, offset, length);
    if (result == 0)
        fdChanged("allocate", fd);
    return result;
}

/* ---- Syncing ---------------------------------------------------------------- */

int fsync(int fd)
{
    const int result = ((int (*)(int))next("fsync"))(fd);
    fdChanged("fsync", fd);
    return result;
}

int fdatasync(int fd)
{
    const int result = ((int (*)(int))next("fdatasync"))(fd);
    fdChanged("fdatasync", fd);
    return result;
}

int syncfs(int fd)
{
    const int result = ((int (*)(int))next("syncfs"))(fd);
    fdChanged("syncfs", fd);
    return result;
}

/* ---- Names ---------------------------------------------------------------- */

int rename(const char* from, const char* to)
{
    const int result = ((int (*)(const char*, const char*))next("rename"))(from, to);
    if (result == 0)
        twoPathsChanged("rename", AT_FDCWD, from, AT_FDCWD, to);
    return result;
}

int renameat(int fromDirfd, const char* from, int toDirfd, const char* to)
{
    const int result = ((int (*)(int, const char*, int, const char*))next("renameat"))(fromDirfd, from, toDirfd, to);
    if (result == 0)
        twoPathsChanged("rename", fromDirfd, from, toDirfd, to);
    return result;
}

int renameat2(int fromDirfd, const char* from, int toDirfd, const char* to, unsigned int flags)
{
    const int result = ((int (*)(int, const char*, int, const char*, unsigned int))next("renameat2"))(
        fromDirfd, from, toDirfd, to, flags);
    if (result == 0)
        twoPathsChanged("rename", fromDirfd, from, toDirfd, to);
    return result;
}

int link(const char* from, const char* to)
{
    const int result = ((int (*)(const char*, const char*))next("link"))(from, to);
    if (result == 0)
        twoPathsChanged("link", AT_FDCWD, from, AT_FDCWD, to);
    return result;
}

int unlink(const char* path)
{
    const int result = ((int (*)(const char*))next("unlink"))(path);
    if (result == 0)
        pathChanged("unlink", AT_FDCWD, path);
    return result;
}

int unlinkat(int dirfd, const char* path, int flags)
{
    const int result = ((int (*)(int, const char*, int))next("unlinkat"))(dirfd, path, flags);
    if (result == 0)
        pathChanged((flags & AT_REMOVEDIR) ? "rmdir" : "unlink", dirfd, path);
    return result;
}

int rmdir(const char* path)
{
    const int result = ((int (*)(const char*))next("rmdir"))(path);
    if (result == 0)
        pathChanged("rmdir", AT_FDCWD, path);
    return result;
}

int remove(const char* path)
{
    const int result = ((int (*)(const char*))next("remove"))(path);
    if (result == 0)
        pathChanged("remove", AT_FDCWD, path);
    return result;
}

int mkdir(const char* path, mode_t mode)
{
    const int result = ((int (*)(const char*, mode_t))next("mkdir"))(path, mode);
    if (result == 0)
        pathChanged("mkdir", AT_FDCWD, path);
    return result;
}

int mkdirat(int dirfd, const char* path, mode_t mode)
{
    const int result = ((int (*)(int, const char*, mode_t))next("mkdirat"))(dirfd, path, mode);
    if (result == 0)
        pathChanged("mkdir", dirfd, path);
    return result;
}

/* ---- Rights and times ------------------------------------------------------ */

int chmod(const char* path, mode_t mode)
{
    const int result = ((int (*)(const char*, mode_t))next("chmod"))(path, mode);
    if (result == 0)
        pathChanged("chmod", AT_FDCWD, path);
    return result;
}

int fchmod(int fd, mode_t mode)
{
    const int result = ((int (*)(int, mode_t))next("fchmod"))(fd, mode);
    if (result == 0)
        fdChanged("chmod", fd);
    return result;
}

int fchmodat(int dirfd, const char* path, mode_t mode, int flags)
{
    const int result = ((int (*)(int, const char*, mode_t, int))next("fchmodat"))(dirfd, path, mode, flags);
    if (result == 0)
        pathChanged("chmod", dirfd, path);
    return result;
}

int utimensat(int dirfd, const char* path, const struct timespec times[2], int flags)
{
    const int result = ((int (*)(int, const char*, const struct timespec*, int))next("utimensat"))(dirfd, path,
                                                                                                   times, flags);
    if (result == 0)
        pathChanged("utime", dirfd, path);
    return result;
}

int futimens(int fd, const struct timespec times[2])
{
    const int result = ((int (*)(int, const struct timespec*))next("futimens"))(fd, times);
    if (result == 0)
        fdChanged("utime", fd);
    return result;
}
