#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tw::test {

/// Writes locale files with a real Java runtime, as the launcher does: each
/// pair is an output file and a locale, "ENGLISH" for Locale.ENGLISH or
/// "language,country" for new Locale(language, country). One JVM start for
/// all of them. Throws std::runtime_error when Java fails.
void writeJavaLocales(const std::vector<std::pair<std::string, std::string>>& files);

} // namespace tw::test
