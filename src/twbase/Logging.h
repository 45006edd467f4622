#pragma once

#include "TidewellDirectory.h"

#include <Poco/Format.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <exception>
#include <string>

namespace tw::util {

/// The one application logger, "TW". The first call sets it up: level and
/// log file name come from the launcher's properties file, so the Tidewell
/// directory must be known before it (TidewellDirectory::initFromProgramPath).
/// Never throws because the log file cannot be written.
Poco::Logger& appLogger();

/// What an error says for a log line or a report: POCO's display text
/// (its name and message), or what() for any other exception.
std::string errorText(const std::exception& e);

/// Builds a message text; with no arguments the text is taken as it is.
inline std::string formatLogText(const std::string& text) { return text; }

template <typename T, typename... Args>
std::string formatLogText(const std::string& fmt, T arg, Args... args)
{
    return Poco::format(fmt, arg, args...);
}

} // namespace tw::util

/// Logs through the application logger. The level is tested first, so a
/// suppressed message costs one comparison and its arguments are never
/// evaluated or formatted.
#define TW_LOG(priority, ...)                                                          \
    do {                                                                               \
        Poco::Logger& twLogger_ = ::tw::util::appLogger();                             \
        if (twLogger_.is(priority))                                                    \
            twLogger_.log(Poco::Message(twLogger_.name(),                              \
                                        ::tw::util::formatLogText(__VA_ARGS__),        \
                                        priority, __FILE__, __LINE__));                \
    } while (false)
