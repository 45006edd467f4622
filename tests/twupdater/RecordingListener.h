#pragma once

#include "UpdaterListener.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tw::test {

/// Writes down every report of an update as "progress 42", "error 3",
/// "drive full 512" or "finished", and the waits for another try apart. Reports come on the update's thread, reads on the test's, so
/// both go through the mutex.
class RecordingListener : public tw::updater::UpdaterListener
{
public:
    void onUpdateProgress(int percent) override
    {
        std::function<void(int)> hook;
        {
            std::lock_guard<std::mutex> lock(mutex);
            reports.push_back("progress " + std::to_string(percent));
            progress.push_back(percent);
            hook = onProgress;
        }
        if (hook)
            hook(percent);
    }

    void onUpdateFinished() override { add("finished"); }

    void onUpdateError(int code) override
    {
        add("error " + std::to_string(code));
        std::lock_guard<std::mutex> lock(mutex);
        errors.push_back(code);
    }

    void onDriveFull(Poco::UInt64 bytesLacking) override { add("drive full " + std::to_string(bytesLacking)); }

    /// Kept apart from the other reports: how often a transport tries
    /// again is the network's business, not the run's outcome.
    void onConnectionRetry(int seconds) override
    {
        std::function<void(int)> hook;
        {
            std::lock_guard<std::mutex> lock(mutex);
            retries.push_back(seconds);
            hook = onRetry;
        }
        if (hook)
            hook(seconds);
    }

    std::vector<int> retryReports()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return retries;
    }

    std::vector<std::string> allReports()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return reports;
    }

    /// The reports other than progress, in order.
    std::vector<std::string> outcome()
    {
        std::vector<std::string> result;
        for (const std::string& report : allReports()) {
            if (report.rfind("progress ", 0) != 0)
                result.push_back(report);
        }
        return result;
    }

    std::vector<int> progressReports()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return progress;
    }

    std::vector<int> errorCodes()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return errors;
    }

    /// Called after each progress report, on the update's thread.
    std::function<void(int)> onProgress;
    /// Called after each report of another try, on the update's thread.
    std::function<void(int)> onRetry;

private:
    void add(const std::string& report)
    {
        std::lock_guard<std::mutex> lock(mutex);
        reports.push_back(report);
    }

    std::mutex mutex;
    std::vector<std::string> reports;
    std::vector<int> progress;
    std::vector<int> errors;
    std::vector<int> retries;
};

} // namespace tw::test
