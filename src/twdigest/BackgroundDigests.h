#pragma once

#include "ResumableDigest.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tw::util {

/// The MD5 (and SHA-256) of a byte stream computed on a thread of their
/// own, so that the thread that receives the stream hashes nothing: a
/// package's digests take about as long as its transfer, and both would
/// otherwise queue on one core. The bytes are copied into blocks, at most
/// a few of which wait at any moment (the stream's thread waits when they
/// are full). The digests' states are kept at the places the stream marks,
/// to be written down (ResumableDigest::state) once the hashing has got
/// there.
class BackgroundDigests
{
public:
    /// The digests' states at one place of the stream.
    struct States
    {
        unsigned long long length = 0;
        std::string md5;
        /// "" without a SHA-256.
        std::string sha256;
    };

    /// Goes on from md5 and, when given, sha256 (of the same length).
    BackgroundDigests(std::unique_ptr<ResumableDigest> md5, std::unique_ptr<ResumableDigest> sha256);
    ~BackgroundDigests();

    BackgroundDigests(const BackgroundDigests&) = delete;
    BackgroundDigests& operator=(const BackgroundDigests&) = delete;

    void update(const char* data, std::size_t size);

    /// The bytes handed in so far are a place whose states may be asked for.
    void mark();

    /// The states at the last place marked (or where the digests started),
    /// once the hashing has got there.
    States marked();

    /// The states after every byte handed in.
    States now();

    std::string md5Hex();
    /// "" without a SHA-256.
    std::string sha256Hex();

private:
    struct Item
    {
        std::vector<char> bytes;
        bool mark = false;
    };

    void handOff(Item item);
    void drain();
    void hashQueued();
    States statesNow() const;

    std::unique_ptr<ResumableDigest> md5;
    std::unique_ptr<ResumableDigest> sha256;
    std::vector<char> filling;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Item> queue;
    bool busy = false;
    bool stopping = false;
    States lastMarked;
    std::thread worker;
};

} // namespace tw::util
