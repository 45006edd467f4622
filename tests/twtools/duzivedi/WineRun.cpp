#include "WineRun.h"

#include "ProcessRun.h"

#include <Poco/Environment.h>
#include <Poco/File.h>

#include <algorithm>
#include <stdexcept>

namespace tw::test {

namespace {

void endWineProcesses()
{
    runProcess("wineserver", {"-k"});
    runProcess("wineserver", {"-w"});
}

} // namespace

std::string windowsPath(const std::string& unixPath)
{
    std::string path = "Z:" + unixPath;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

std::map<std::string, std::string> wineEnvironment()
{
    return {{"WINEDEBUG", "-all"}, {"LC_ALL", "C.UTF-8"}};
}

WineSession::WineSession()
{
    endWineProcesses();
    const std::string prefix = Poco::Environment::get("WINEPREFIX", "");
    if (prefix.empty())
        throw std::runtime_error("WINEPREFIX is not set: the tests under Wine need a prefix of their own");
    if (!Poco::File(prefix + "/system.reg").exists()) {
        const ProcessResult made = runProcess("wineboot", {"--init"}, "", wineEnvironment());
        runProcess("wineserver", {"-w"});
        if (made.exitCode != 0 || !Poco::File(prefix + "/system.reg").exists())
            throw std::runtime_error("wineboot could not make the prefix " + prefix + ": " + made.err);
    }
}

void WineSession::restart()
{
    endWineProcesses();
}

WineSession::~WineSession()
{
    endWineProcesses();
}

} // namespace tw::test
