#pragma once

#include <Poco/Exception.h>

#include <chrono>
#include <functional>

namespace tw::util {

/// The system refused to rename or remove a file because another program
/// has it open: on Windows an antivirus scanner or the search indexer opens
/// a newly written file for a moment. A Poco::FileAccessDeniedException, so
/// callers that do not wait for the file treat it as before.
POCO_DECLARE_EXCEPTION(, FileHeldException, Poco::FileAccessDeniedException)

namespace HeldFiles {

/// How long one rename or removal waits, in all, for a file that another
/// program holds.
const std::chrono::milliseconds PATIENCE{5000};

/// Runs operation, and runs it again while it throws FileHeldException:
/// - worth another try: FileHeldException only; every other error is
///   thrown at once;
/// - how long: after 50 ms, then twice as long each time (at most 1 s),
///   until patience has passed in all; then the last error is thrown;
/// - cancel: none. Every caller is a step of an installation, which ends
///   with the new files or the backup in place, never half-way, so a
///   cancel waits for the step like any other.
void retryWhileHeld(const std::function<void()>& operation, std::chrono::milliseconds patience = PATIENCE);

} // namespace HeldFiles

} // namespace tw::util
