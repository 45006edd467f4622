#pragma once

#include "PublishedCatalogue.h"

#include <functional>
#include <istream>
#include <ostream>

namespace tw::util {
class CancellableWait;
class DownloaderCallback;
} // namespace tw::util

namespace tw::updater {

/// What fetching a package asks of the updater that runs it: the same
/// cancel and watch for every request, and the copy of each body through
/// a downloader that a cancel stops after its current chunk.
struct FetchTransport
{
    /// Copies the whole body to out, telling progress of each chunk; ends
    /// early on a cancel or a failed read (the caller checks what came).
    using Copy = std::function<void(std::istream& body, std::ostream& out, tw::util::DownloaderCallback& progress)>;

    /// Told of each request's session, so that a cancel can cut it.
    SessionWatch watch;
    /// Ends every step of a request at once when cancelled; may be null.
    const tw::util::CancellableWait* cancel = nullptr;
    Copy copy;

    bool cancelled() const;
};

} // namespace tw::updater
