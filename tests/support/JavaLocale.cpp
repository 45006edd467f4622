/*
 * Flattens the pairs into one argument list, the Java source first and then path, locale, path,
 * locale, and hands it to a single java process. Parent folders are created before Java runs.
 */
#include "JavaLocale.h"

#include "ProcessRun.h"

#include <Poco/File.h>
#include <Poco/Path.h>

#include <stdexcept>

namespace tw::test {

void writeJavaLocales(const std::vector<std::pair<std::string, std::string>>& files)
{
    // Java 17 runs a single source file directly; nothing is compiled ahead.
    std::vector<std::string> args{std::string(TW_TEST_SUPPORT_DIR) + "/WriteLocale.java"};
    for (const auto& [path, locale] : files) {
        Poco::File(Poco::Path(path).parent()).createDirectories();
        args.push_back(path);
        args.push_back(locale);
    }
    const ProcessResult result = runProcess("java", args);
    if (result.exitCode != 0)
        throw std::runtime_error("java failed: " + result.err);
}

} // namespace tw::test
