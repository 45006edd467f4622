#include "ScratchDir.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

namespace tw::publish {

ScratchDir::ScratchDir() : dir(Poco::TemporaryFile::tempName())
{
    Poco::File(dir).createDirectories();
}

ScratchDir::~ScratchDir()
{
    try {
        Poco::File(dir).remove(true);
    } catch (...) {
        // A folder left in the system's temporary folder is no reason to
        // fail a command that has done its work.
    }
}

std::string ScratchDir::operator/(const std::string& name) const
{
    return Poco::Path(dir).makeDirectory().setFileName(name).toString();
}

} // namespace tw::publish
