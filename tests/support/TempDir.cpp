#include "TempDir.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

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
    dir = withSystemSeparators(Poco::TemporaryFile::tempName() + "/");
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
