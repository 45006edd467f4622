#include "HeldFiles.h"

#include "Logging.h"

#include <algorithm>
#include <thread>

namespace tw::util {

POCO_IMPLEMENT_EXCEPTION(FileHeldException, Poco::FileAccessDeniedException, "File held by another program")

namespace HeldFiles {

namespace {

const std::chrono::milliseconds FIRST_WAIT{50};
const std::chrono::milliseconds LONGEST_WAIT{1000};

} // namespace

void retryWhileHeld(const std::function<void()>& operation, std::chrono::milliseconds patience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    std::chrono::milliseconds wait = FIRST_WAIT;
    for (;;) {
        try {
            operation();
            return;
        } catch (const FileHeldException& e) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                throw;
            TW_LOG(Poco::Message::PRIO_DEBUG, "Waiting for a file held by another program: %s", e.displayText());
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(wait, deadline - now));
            wait = std::min(wait * 2, LONGEST_WAIT);
        }
    }
}

} // namespace HeldFiles

} // namespace tw::util
