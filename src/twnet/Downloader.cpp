#include "Downloader.h"

namespace tw::util {

namespace {

const std::streamsize CHUNK_SIZE = 4096;

} // namespace

Downloader::Downloader(std::istream* input, std::ostream* output, DownloaderCallback* callback)
    : callback(callback), input(input), output(output)
{
}

Downloader::~Downloader() = default;

void Downloader::run()
{
    char chunk[CHUNK_SIZE];
    for (;;) {
        // Set by cancel() on another thread (the user's Cancel); the atomic
        // is read once per chunk, so a cancel lands after the read in progress.
        if (cancelled.load())
            return;
        // End of file alone does not stop the copy; the failed state that
        // comes with it does.
        if (input->fail() || output->fail())
            return;
        input->read(chunk, CHUNK_SIZE);
        const std::streamsize received = input->gcount();
        output->write(chunk, received);
        if (callback)
            callback->onBytesDownloaded(static_cast<int>(received));
        if (received <= 0)
            return;
    }
}

void Downloader::cancel()
{
    cancelled.store(true);
}

} // namespace tw::util
