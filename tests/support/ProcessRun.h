#pragma once

#include <map>
#include <string>
#include <vector>

namespace tw::test {

struct ProcessResult
{
    int exitCode = 0;
    std::string out;
    std::string err;
};

/// Runs a program to its end in workingDir, with extra environment
/// variables, and collects its exit code and both output streams.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args = {},
                         const std::string& workingDir = "", const std::map<std::string, std::string>& env = {});

} // namespace tw::test
