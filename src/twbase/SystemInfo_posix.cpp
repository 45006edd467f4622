#include "Version.h"

#include <sys/utsname.h>

#include <regex>

namespace tw::util {

namespace {

/// "6.1" from a kernel release such as "6.1.0-18-amd64".
std::string majorMinorOf(const std::string& release)
{
    std::smatch match;
    static const std::regex leadingVersion(R"(^(\d+)\.(\d+))");
    if (std::regex_search(release, match, leadingVersion))
        return match[1].str() + "." + match[2].str();
    return release;
}

/// The architecture in the names the Windows build reports, so that logs
/// from both read alike; machines Windows has no name for keep their own.
std::string architectureName(const std::string& machine)
{
    if (machine == "x86_64" || machine == "amd64")
        return "AMD64";
    if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686")
        return "IA32";
    if (machine == "ia64")
        return "IA64";
    return machine.empty() ? "Unknown" : machine;
}

} // namespace

std::string getSystemInfo()
{
    struct utsname names {};
    if (uname(&names) != 0)
        return formatSystemInfo("Unknown", "0.0", "Unknown");
    return formatSystemInfo(names.sysname, majorMinorOf(names.release), architectureName(names.machine));
}

} // namespace tw::util
