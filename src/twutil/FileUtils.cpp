#include "FileUtils.h"

#include "DurableFiles.h"
#include "HiddenAttribute.h"
#include "Logging.h"
#include "Md5.h"
#include "Sha256.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/String.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

namespace tw::util::FileUtils {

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
    return Poco::Path(getTidewellDir(), Poco::Path::PATH_NATIVE).makeDirectory().pushDirectory(name).toString();
}

std::string withoutTrailingSeparator(std::string path)
{
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
        path.pop_back();
    return path;
}

const std::size_t DIGEST_READ_BLOCK_SIZE = 64 * 1024;

std::string absoluteWithoutTrailingSeparator(const std::string& path)
{
    return withoutTrailingSeparator(Poco::Path(path).makeAbsolute().toString());
}

/// The digest of a file's bytes by any engine with update() and hex(); ""
/// when the file cannot be read or stopped() says so.
template <typename Digest>
std::string digestOfFile(const std::string& path, Digest& digest, const std::function<bool()>& stopped)
{
    try {
        if (!Poco::File(path).isFile())
            return "";
    } catch (const Poco::Exception&) {
        return "";
    }
    // A block this large goes from the system straight into the buffer, one
    // system call each, and the stop flag is looked at once per block.
    std::vector<char> block(DIGEST_READ_BLOCK_SIZE);
    // u8path: on Windows the narrow path would be read in the ANSI code page,
    // and every file of a drive folder named outside it would seem damaged.
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    if (!in)
        return "";
    while (in) {
        if (stopped())
            return "";
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        digest.update(block.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad())
        return "";
    return digest.hex();
}

} // namespace

void initFromProgramPath(const std::string& programPath)
{
    Poco::Path path(programPath, Poco::Path::PATH_NATIVE);
    path.makeAbsolute();
    {
        std::lock_guard<std::mutex> lock(location().mutex);
        location().programFileName = path.getFileName();
    }
    setTidewellDir(path.parent().toString());
}

void setTidewellDir(const std::string& dir)
{
    {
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

std::string calculateMD5(const std::string& path)
{
    return calculateMD5(path, [] { return false; });
}

std::string calculateMD5(const std::string& path, const std::function<bool()>& stopped)
{
    Md5 md5;
    return digestOfFile(path, md5, stopped);
}

std::string calculateSha256(const std::string& path)
{
    try {
        Sha256 sha256;
        return digestOfFile(path, sha256, [] { return false; });
    } catch (const Poco::Exception&) {
        return "";
    }
}

std::string readFile(const std::string& path)
{
    if (!Poco::File(path).exists())
        return "";
    std::ifstream in(std::filesystem::u8path(path));
    if (!in)
        return "";
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void removeIfExists(const std::string& path)
{
    Poco::File file(path);
    if (!file.exists())
        return;
    // A link to a folder goes as a name, never with what it points to.
    if (file.isDirectory() && !file.isLink()) {
        std::vector<std::string> names;
        file.list(names);
        for (const std::string& name : names)
            removeIfExists(Poco::Path(Poco::Path::forDirectory(path), name).toString());
    }
    DurableFiles::remove(path);
}

void makeHidden(const std::string& path)
{
    makeHidden(path, systemHiddenAttribute());
}

void makeHidden(const std::string& path, HiddenAttribute& hiddenAttribute)
{
    try {
        hiddenAttribute.setHidden(absoluteWithoutTrailingSeparator(path));
    } catch (const Poco::Exception& e) {
        TW_LOG(Poco::Message::PRIO_WARNING, "Error making file %s hidden: %s", path, e.displayText());
    } catch (const std::exception& e) {
        TW_LOG(Poco::Message::PRIO_WARNING, "Error making file %s hidden: %s", path, std::string(e.what()));
    }
}

} // namespace tw::util::FileUtils
