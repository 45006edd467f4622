#pragma once

#include "FileDigests.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tw::util {

/// Hashes files on threads of its own, at most one per core and never
/// more than four, each file once, taking them in the order given so that
/// the first results come first.
class ParallelDigests
{
public:
    /// Starts hashing at once. Once cancelled() returns true, every thread
    /// gives up within one read block of its file. Throws std::system_error
    /// when a thread cannot be started.
    ParallelDigests(std::vector<std::string> paths, std::function<bool()> cancelled);

    /// Gives up what is not yet hashed and waits for the threads.
    ~ParallelDigests();

    ParallelDigests(const ParallelDigests&) = delete;
    ParallelDigests& operator=(const ParallelDigests&) = delete;

    /// The MD5 of the file at index as FileDigests::calculateMD5 gives it,
    /// waiting until it is computed; "" once the hashing was cancelled.
    std::string digest(std::size_t index);

    /// How many threads hash at a time on this machine.
    static unsigned threadCount();

private:
    void work();
    bool givenUp() const;
    void stopAndJoin();

    const std::vector<std::string> paths;
    const std::function<bool()> cancelled;
    std::vector<std::optional<std::string>> results;
    /// The next path a thread takes.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::condition_variable resultArrived;
    std::vector<std::thread> threads;
};

} // namespace tw::util
