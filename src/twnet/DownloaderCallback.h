#pragma once

namespace tw::util {

/// Told by a Downloader about every chunk it has written.
class DownloaderCallback
{
public:
    virtual ~DownloaderCallback() = default;

    /// Called on the downloading thread after each chunk: 1 to 4096 bytes,
    /// or 0 once at the end of a body whose length is a multiple of 4096.
    virtual void onBytesDownloaded(int bytes) = 0;
};

} // namespace tw::util
