#pragma once

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tw::test {

/// One run of a program started the way a user starts it, watched from
/// outside: it runs on its own while the test looks at its windows, and
/// its exit code and output are read once it has ended. A run still going
/// when the object goes is killed.
class ToolRun
{
public:
    /// Starts program with args in workingDir, with the test's environment
    /// plus env. Throws Poco::SystemException when it cannot be started.
    ToolRun(const std::string& program, const std::string& workingDir,
            const std::map<std::string, std::string>& env = {}, const std::vector<std::string>& args = {});
    ~ToolRun();
    ToolRun(const ToolRun&) = delete;
    ToolRun& operator=(const ToolRun&) = delete;

    /// Waits up to timeoutSeconds for the program to end by itself; true
    /// when it has. The exit code and the output are complete then.
    bool waitForExit(int timeoutSeconds);

    bool hasEnded() const { return ended; }
    /// The started program's process id.
    int pid() const { return processId; }
    int exitCode() const { return status; }
    const std::string& out() const { return outText; }
    const std::string& err() const { return errText; }

private:
    void collectOutput();

    int processId = -1;
    bool ended = false;
    int status = -1;
    std::string outText;
    std::string errText;
    struct Pipes;
    std::unique_ptr<Pipes> pipes;
    std::thread outReader;
    std::thread errReader;
};

} // namespace tw::test
