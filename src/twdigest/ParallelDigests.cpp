#include "ParallelDigests.h"

#include "FileDigests.h"

#include <algorithm>

namespace tw::util {

namespace {

/// More threads than this only queue up on one drive.
const unsigned MOST_THREADS = 4;

} // namespace

ParallelDigests::ParallelDigests(std::vector<std::string> paths, std::function<bool()> cancelled)
    : paths(std::move(paths)), cancelled(std::move(cancelled)), results(this->paths.size())
{
    const std::size_t count = std::min<std::size_t>(threadCount(), this->paths.size());
    try {
        for (std::size_t i = 0; i < count; ++i)
            threads.emplace_back([this] { work(); });
    } catch (...) {
        // No destructor runs for a half-built object: the threads that did
        // start must end here.
        stopAndJoin();
        throw;
    }
}

ParallelDigests::~ParallelDigests()
{
    stopAndJoin();
}

void ParallelDigests::stopAndJoin()
{
    stopping.store(true);
    for (std::thread& thread : threads)
        thread.join();
}

unsigned ParallelDigests::threadCount()
{
    return std::clamp(std::thread::hardware_concurrency(), 1u, MOST_THREADS);
}

bool ParallelDigests::givenUp() const
{
    return stopping.load() || cancelled();
}

void ParallelDigests::work()
{
    // Each index is taken by exactly one thread through the atomic counter,
    // so every file is read once.
    for (std::size_t index = next++; index < paths.size(); index = next++) {
        std::string md5 = givenUp() ? "" : FileDigests::calculateMD5(paths[index], [this] { return givenUp(); });
        {
            // digest() waits on the same mutex for this slot.
            std::lock_guard<std::mutex> lock(mutex);
            results[index] = std::move(md5);
        }
        resultArrived.notify_all();
    }
}

std::string ParallelDigests::digest(std::size_t index)
{
    std::unique_lock<std::mutex> lock(mutex);
    resultArrived.wait(lock, [this, index] { return results.at(index).has_value(); });
    return *results[index];
}

} // namespace tw::util
