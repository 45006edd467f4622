#pragma once

#include "UpdaterListener.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tw::test {

/// Writes down every report of an update as "progress 42", "error 3" or
/// "finished". Reports come on the update's thread, reads on the test's, so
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
};

} // namespace tw::test
