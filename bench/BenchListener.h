#pragma once

#include "UpdaterListener.h"

#include <atomic>

namespace tw::bench {

/// Takes an updater's reports as the repair controller does, minus the
/// dialog: the same Trace line per progress report, and a count of what
/// came, so that the driver can tell a complete run from a failed one.
class BenchListener : public tw::updater::UpdaterListener
{
public:
    void onUpdateProgress(int percent) override;
    void onUpdateFinished() override;
    void onUpdateError(int code) override;

    long progressReports() const { return progressCount.load(); }
    int lastPercent() const { return percentShown.load(); }
    bool finished() const { return finishCount.load() > 0; }
    int errors() const { return errorCount.load(); }
    /// The code of the last error report; -1 when none came.
    int lastError() const { return errorCode.load(); }

private:
    // Written by the updater's worker, read by the main thread after the
    // join; the atomics keep the counts exact either way.
    std::atomic<long> progressCount{0};
    std::atomic<int> percentShown{-1};
    std::atomic<int> finishCount{0};
    std::atomic<int> errorCount{0};
    std::atomic<int> errorCode{-1};
};

} // namespace tw::bench
