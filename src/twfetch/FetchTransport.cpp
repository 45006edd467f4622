/*
 * Reads the shared cancel state; a null cancel counts as not cancelled.
 */
#include "FetchTransport.h"

#include "CancellableWait.h"

namespace tw::updater {

bool FetchTransport::cancelled() const
{
    return cancel && cancel->isCancelled();
}

} // namespace tw::updater
