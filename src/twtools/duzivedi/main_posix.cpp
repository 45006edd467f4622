#include "Duzivedi.h"

#include <Poco/Path.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace {

/// The real path of the running executable: argv[0] may be a bare name
/// found through PATH, or a link somewhere else than the drive.
std::string ownExecutablePath(const char* argv0)
{
    char resolved[PATH_MAX];
    if (realpath("/proc/self/exe", resolved) != nullptr)
        return resolved;
    return argv0 != nullptr ? argv0 : "";
}

} // namespace

int main(int argc, char** argv)
{
    // The tool has no options: every argument is ignored.
    return tw::repair::runDuzivedi(ownExecutablePath(argc > 0 ? argv[0] : nullptr));
}
