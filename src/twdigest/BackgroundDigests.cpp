#include "BackgroundDigests.h"

namespace tw::util {

namespace {

const std::size_t BLOCK = 256 * 1024;
/// Blocks waiting for the digests' thread: past this the stream's thread
/// waits, so memory stays bounded whatever the stream's size.
const std::size_t QUEUED_BLOCKS = 4;

} // namespace

BackgroundDigests::BackgroundDigests(std::unique_ptr<ResumableDigest> md5Digest,
                                     std::unique_ptr<ResumableDigest> sha256Digest)
    : md5(std::move(md5Digest)), sha256(std::move(sha256Digest))
{
    lastMarked = statesNow();
    filling.reserve(BLOCK);
    worker = std::thread([this] { hashQueued(); });
}

BackgroundDigests::~BackgroundDigests()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    worker.join();
}

void BackgroundDigests::update(const char* data, std::size_t size)
{
    while (size > 0) {
        const std::size_t taken = std::min(size, BLOCK - filling.size());
        filling.insert(filling.end(), data, data + taken);
        data += taken;
        size -= taken;
        if (filling.size() == BLOCK) {
            Item block;
            block.bytes.swap(filling);
            filling.reserve(BLOCK);
            handOff(std::move(block));
        }
    }
}

void BackgroundDigests::mark()
{
    Item block;
    block.bytes.swap(filling);
    filling.reserve(BLOCK);
    block.mark = true;
    handOff(std::move(block));
}

/// Hand-off to the digests' thread: a queued item is that thread's alone
/// until it has hashed it; the stream's thread waits while too many are
/// queued.
void BackgroundDigests::handOff(Item item)
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return queue.size() < QUEUED_BLOCKS; });
    queue.push_back(std::move(item));
    changed.notify_all();
}

/// Returns once every byte handed in is hashed: the digests are then the
/// calling thread's to read until it hands in more.
void BackgroundDigests::drain()
{
    if (!filling.empty()) {
        Item block;
        block.bytes.swap(filling);
        filling.reserve(BLOCK);
        handOff(std::move(block));
    }
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return queue.empty() && !busy; });
}

void BackgroundDigests::hashQueued()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return stopping || !queue.empty(); });
        if (queue.empty())
            return;
        Item item = std::move(queue.front());
        queue.pop_front();
        busy = true;
        changed.notify_all();
        lock.unlock();
        md5->update(item.bytes.data(), item.bytes.size());
        if (sha256)
            sha256->update(item.bytes.data(), item.bytes.size());
        const std::optional<States> atMark = item.mark ? std::optional<States>(statesNow()) : std::nullopt;
        lock.lock();
        if (atMark)
            lastMarked = *atMark;
        busy = false;
        changed.notify_all();
    }
}

BackgroundDigests::States BackgroundDigests::statesNow() const
{
    return {md5->length(), md5->state(), sha256 ? sha256->state() : ""};
}

BackgroundDigests::States BackgroundDigests::marked()
{
    drain();
    std::lock_guard<std::mutex> lock(mutex);
    return lastMarked;
}

BackgroundDigests::States BackgroundDigests::now()
{
    drain();
    return statesNow();
}

std::string BackgroundDigests::md5Hex()
{
    drain();
    return md5->hex();
}

std::string BackgroundDigests::sha256Hex()
{
    drain();
    return sha256 ? sha256->hex() : "";
}

} // namespace tw::util
