#pragma once

#include <string>

namespace tw::repair {

/// The whole run of the tool, from its own path to its exit code: 0 after a
/// repair run of any outcome, -1 when it refused to run.
int runDuzivedi(const std::string& ownPath);

} // namespace tw::repair
