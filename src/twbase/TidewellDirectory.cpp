/*
 * Keeps the tool's directory and file name in one mutex-guarded record and derives the working
 * folders from it. The directory has to be set first: getLibDir and getTmpDir compute their answer
 * once, so a later change of the directory does not move them.
 */
#include "TidewellDirectory.h"

#include "Logging.h"

#include <Poco/Path.h>

#include <mutex>

namespace tw::util::TidewellDirectory {

namespace {

struct ProgramLocation
{
    std::mutex mutex;
    std::string tidewellDir = ".";
    std::string programFileName;
};

ProgramLocation& location()
{
    static ProgramLocation instance;
    return instance;
}

std::string folderInTidewellDir(const char* name)
{
    // makeDirectory turns a last part without a separator into a folder; otherwise "/media/drive"
    // would give "/media/.lib/drive" instead of "/media/drive/.lib/".
    return Poco::Path(getTidewellDir(), Poco::Path::PATH_NATIVE).makeDirectory().pushDirectory(name).toString();
}

std::string withoutTrailingSeparator(std::string path)
{
    // The length check keeps a lone "/" from becoming empty.
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
        path.pop_back();
    return path;
}

} // namespace

void initFromProgramPath(const std::string& programPath)
{
    Poco::Path path(programPath, Poco::Path::PATH_NATIVE);
    path.makeAbsolute();
    {
        // The lock ends with this block because setTidewellDir takes the same mutex, which is not
        // recursive.
        std::lock_guard<std::mutex> lock(location().mutex);
        location().programFileName = path.getFileName();
    }
    setTidewellDir(path.parent().toString());
}

void setTidewellDir(const std::string& dir)
{
    {
        // Released before the log call: a logger that asks getTidewellDir for the directory would
        // block on a mutex still held here.
        std::lock_guard<std::mutex> lock(location().mutex);
        location().tidewellDir = dir;
    }
    TW_LOG(Poco::Message::PRIO_INFORMATION, "Tidewell directory: %s", dir);
}

std::string getTidewellDir()
{
    std::lock_guard<std::mutex> lock(location().mutex);
    return location().tidewellDir;
}

std::string getProgramFileName()
{
    std::lock_guard<std::mutex> lock(location().mutex);
    return location().programFileName;
}

std::string getLibDir()
{
    // Function-local statics are initialised once even when two threads
    // arrive together.
    static const std::string dir = withoutTrailingSeparator(folderInTidewellDir(".lib"));
    return dir;
}

std::string getTmpDir()
{
    static const std::string dir = withoutTrailingSeparator(folderInTidewellDir(".tmp"));
    return dir;
}

} // namespace tw::util::TidewellDirectory
