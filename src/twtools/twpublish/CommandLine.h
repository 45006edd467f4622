#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tw::publish {

/// Runs one twpublish command with its arguments (without the program's
/// name): results to out, errors, refusals and the log to err. Returns the
/// exit code (ExitCode). Never throws.
int runTwPublish(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

/// The usage text.
std::string usageText();

} // namespace tw::publish
