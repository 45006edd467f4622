/*
 * Turns each updater report into a log line and an atomic update: counters accumulate, while the
 * percent and the error code keep just the latest value.
 */
#include "BenchListener.h"

#include "Logging.h"

namespace tw::bench {

void BenchListener::onUpdateProgress(int percent)
{
    TW_LOG(Poco::Message::PRIO_TRACE, "Updater downloaded %i%%", percent);
    ++progressCount;
    percentShown = percent;
}

void BenchListener::onUpdateFinished()
{
    TW_LOG(Poco::Message::PRIO_DEBUG, "Updater finished");
    ++finishCount;
}

void BenchListener::onUpdateError(int code)
{
    TW_LOG(Poco::Message::PRIO_WARNING, "Updater error %i", code);
    // Two separate atomics: a reader in between sees the new count with the previous code.
    ++errorCount;
    errorCode = code;
}

} // namespace tw::bench
