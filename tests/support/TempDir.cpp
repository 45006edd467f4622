#include "TempDir.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/UUIDGenerator.h>

#include <algorithm>

namespace tw::test {

namespace {

std::string withSystemSeparators(std::string path)
{
#ifdef _WIN32
    std::replace(path.begin(), path.end(), '/', '\\');
#endif
    return path;
}

} // namespace

TempDir::TempDir()
{
    // A random name: Windows keeps a folder whose files a test's logger
    // still holds open, and Wine hands out the same process ids again, so
    // the pid-based temporary names would meet an earlier test's folder.
    const std::string name = "tw-" + Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
    dir = withSystemSeparators(Poco::Path::temp() + name + "/");
    Poco::File(dir).createDirectories();
}

std::string TempDir::operator/(const std::string& relative) const
{
    return withSystemSeparators(dir + relative);
}

TempDir::~TempDir()
{
    try {
        Poco::File(dir).remove(true);
    } catch (...) {
    }
}

} // namespace tw::test
