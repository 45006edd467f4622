#pragma once

#include "DownloaderCallback.h"

#include <Poco/Types.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace tw::publish {

/// A one-line bar with the bytes done, the total and the rate, redrawn in
/// place with a carriage return, at most ten times a second. A bar without
/// an output stream is quiet: every call does nothing, so the commands call
/// it the same way whether a person watches or not.
class ProgressBar : public tw::util::DownloaderCallback
{
public:
    /// Seconds on a clock that only goes forward.
    using Clock = std::function<double()>;

    /// Draws on out (not owned; null for a quiet bar), each line shorter
    /// than columns.
    ProgressBar(std::ostream* out, int columns, Clock clock);
    ~ProgressBar() override;

    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    /// A bar on standard error when that is a terminal; quiet otherwise
    /// (a pipe, a file, a dumb terminal), so logs and scripts get no
    /// control characters.
    static std::unique_ptr<ProgressBar> forStandardError();

    /// Starts counting towards totalBytes (0 or less: unknown) from now.
    void start(Poco::Int64 totalBytes);

    /// Names what is worked on now, shown after the numbers.
    void setLabel(const std::string& label);

    /// Counts bytes done and redraws when the last drawing is old enough.
    void advance(Poco::Int64 bytes);

    /// The downloader's chunk report, counted like advance().
    void onBytesDownloaded(int bytes) override;

    /// Takes the bar off the line so that other text can follow; the next
    /// advance() draws it again.
    void clear();

    /// Takes the bar off the line for good.
    void finish();

    /// The line for the state at the given time: bar, percent, bytes done
    /// and total, rate and label, cut to fit.
    std::string render(double now) const;

    /// "512 B", "1.5 KiB", "12.3 MiB", "2.0 GiB".
    static std::string formatBytes(double bytes);

private:
    void draw(double now);

    std::ostream* out;
    int columns;
    Clock clock;
    Poco::Int64 total = 0;
    Poco::Int64 done = 0;
    double startTime = 0;
    double lastDrawTime = 0;
    bool drawnOnce = false;
    std::string label;
    std::size_t shownWidth = 0;
};

} // namespace tw::publish
