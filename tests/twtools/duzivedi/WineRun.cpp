/*
 * Sets up and tears down the Wine that the tests run Windows programs in, and translates paths for
 * it. The shared state is the WINEPREFIX variable: useWinePrefixOfSlot may change it, so it has to
 * run before a WineSession is constructed, which reads it.
 */
#include "WineRun.h"

#include "ProcessRun.h"

#include <Poco/Environment.h>
#include <Poco/File.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace tw::test {

namespace {

void endWineProcesses()
{
    // Waiting after the kill keeps the next program from meeting a server that is still shutting
    // down.
    runProcess("wineserver", {"-k"});
    runProcess("wineserver", {"-w"});
}

/// Starts Wine's server and its services. They live on after the program
/// that started them and keep whatever output it had: started by a test's
/// program, they would hold its pipes open, and reading them to their end
/// would never end.
void startWineServices()
{
    const ProcessResult started =
        runProcess("/bin/sh", {"-c", "exec wineboot </dev/null >/dev/null 2>&1"}, "", wineEnvironment());
    if (started.exitCode != 0)
        throw std::runtime_error("Wine's services did not start");
}

} // namespace

std::string windowsPath(const std::string& unixPath)
{
    // Needs an absolute path: "/a/b" becomes "Z:\a\b".
    std::string path = "Z:" + unixPath;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

std::map<std::string, std::string> wineEnvironment()
{
    return {{"WINEDEBUG", "-all"}, {"LC_ALL", "C.UTF-8"}};
}

bool useWinePrefixOfSlot()
{
    const int groups = std::atoi(Poco::Environment::get("CTEST_RESOURCE_GROUP_COUNT", "0").c_str());
    for (int group = 0; group < groups; ++group) {
        const std::string name = "CTEST_RESOURCE_GROUP_" + std::to_string(group);
        if (Poco::Environment::get(name, "") != "wineprefix")
            continue;
        // "id:1,slots:1"
        const std::string given = Poco::Environment::get(name + "_WINEPREFIX", "");
        // For "id:1,slots:1" the comma is at 4, so one character from 3 on is taken: "1".
        const auto id = given.rfind("id:", 0) == 0 ? given.substr(3, given.find(',') - 3) : "";
        const std::string prefix = Poco::Environment::get("WINEPREFIX", "");
        if (id.empty() || prefix.empty())
            return false;
        // Id 0 keeps the prefix as it is; id 2 turns "/p" into "/p-2". A second call would append
        // again.
        if (id != "0")
            Poco::Environment::set("WINEPREFIX", prefix + "-" + id);
        return true;
    }
    return false;
}

WineSession::WineSession()
{
    endWineProcesses();
    const std::string prefix = Poco::Environment::get("WINEPREFIX", "");
    if (prefix.empty())
        throw std::runtime_error("WINEPREFIX is not set: the tests under Wine need a prefix of their own");
    if (!Poco::File(prefix + "/system.reg").exists()) {
        const ProcessResult made = runProcess("wineboot", {"--init"}, "", wineEnvironment());
        // The server writes the registry files by the time it exits, so system.reg is looked for
        // only afterwards.
        runProcess("wineserver", {"-w"});
        if (made.exitCode != 0 || !Poco::File(prefix + "/system.reg").exists())
            throw std::runtime_error("wineboot could not make the prefix " + prefix + ": " + made.err);
    }
    startWineServices();
}

void WineSession::restart()
{
    // No services are started here, so the next program brings up its own server, under strace if
    // it is run that way.
    endWineProcesses();
}

WineSession::~WineSession()
{
    endWineProcesses();
}

} // namespace tw::test
