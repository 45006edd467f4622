#include "TempDir.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

namespace tw::test {

TempDir::TempDir()
{
    dir = Poco::TemporaryFile::tempName() + "/";
    Poco::File(dir).createDirectories();
}

TempDir::~TempDir()
{
    try {
        Poco::File(dir).remove(true);
    } catch (...) {
    }
}

} // namespace tw::test
