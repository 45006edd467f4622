#pragma once

#include "DownloaderCallback.h"

#include <Poco/Runnable.h>

#include <atomic>
#include <istream>
#include <ostream>

namespace tw::util {

/// Copies a response body from a stream into another in 4096-byte chunks,
/// reporting every chunk, until the body ends, a stream fails or it is
/// cancelled. The body is never held in memory.
class Downloader : public Poco::Runnable
{
public:
    /// Neither pointer is owned; both streams and the callback (which may be
    /// null) must outlive run().
    Downloader(std::istream* input, std::ostream* output, DownloaderCallback* callback);
    ~Downloader() override;

    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    /// Copies on the calling thread. Raises nothing for stream errors: a
    /// failed read or write ends the copy, and the caller judges the result
    /// from what was written.
    void run() override;

    /// Stops the copy after the chunk in progress; returns at once. Safe
    /// from any thread, before or during run().
    virtual void cancel();

private:
    DownloaderCallback* callback;
    std::istream* input;
    std::ostream* output;
    std::atomic<bool> cancelled{false};
};

} // namespace tw::util
