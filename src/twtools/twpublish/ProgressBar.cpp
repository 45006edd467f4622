/*
 * Keeps a byte count and draws it as one terminal line. start() sets the total and the time the
 * rate is measured from, advance() adds bytes and decides whether to draw, render() builds the
 * text, and draw() overwrites the earlier line, remembering in shownWidth how many columns have to
 * be blanked later. Without an output stream only the counting goes on, and the clock is not read.
 */
#include "ProgressBar.h"

#include "Terminal.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>

namespace tw::publish {

namespace {

const double REDRAW_INTERVAL = 0.1;
// Below this the rate says more about start-up than about the transfer.
const double RATE_SETTLING_TIME = 0.5;
const int BAR_CELLS = 20;

double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string barCells(Poco::Int64 done, Poco::Int64 total)
{
    // The count is capped at the total, so that more bytes than announced cannot overfill the bar.
    // 300 of 1000 bytes fill 300 * 20 / 1000 = 6 of the 20 cells.
    const int filled =
        total > 0 ? static_cast<int>(std::min<Poco::Int64>(done, total) * BAR_CELLS / total) : 0;
    return "[" + std::string(filled, '#') + std::string(BAR_CELLS - filled, '-') + "]";
}

std::string percentText(Poco::Int64 done, Poco::Int64 total)
{
    if (total <= 0)
        return "  ?%";
    char text[8];
    std::snprintf(text, sizeof text, "%3d%%", static_cast<int>(std::min<Poco::Int64>(done, total) * 100 / total));
    return text;
}

} // namespace

ProgressBar::ProgressBar(std::ostream* out, int columns, Clock clock)
    : out(out), columns(std::max(columns, 20)), clock(std::move(clock))
{
}

ProgressBar::~ProgressBar() = default;

std::unique_ptr<ProgressBar> ProgressBar::forStandardError()
{
    if (!Terminal::isInteractive(Terminal::Stream::Error))
        return std::make_unique<ProgressBar>(nullptr, 80, steadySeconds);
    return std::make_unique<ProgressBar>(&std::cerr, Terminal::columns(Terminal::Stream::Error), steadySeconds);
}

void ProgressBar::start(Poco::Int64 totalBytes)
{
    total = totalBytes;
    done = 0;
    // shownWidth is left alone, so the first drawing also blanks what remains of an earlier bar.
    drawnOnce = false;
    if (out)
        startTime = clock();
}

void ProgressBar::setLabel(const std::string& text)
{
    label = text;
}

void ProgressBar::advance(Poco::Int64 bytes)
{
    done += bytes;
    if (!out)
        return;
    const double now = clock();
    // The last bytes are drawn whatever the interval, or the bar could stop short of 100%.
    if (!drawnOnce || now - lastDrawTime >= REDRAW_INTERVAL || (total > 0 && done >= total))
        draw(now);
}

void ProgressBar::onBytesDownloaded(int bytes)
{
    advance(bytes);
}

void ProgressBar::clear()
{
    if (!out || shownWidth == 0)
        return;
    *out << '\r' << std::string(shownWidth, ' ') << '\r' << std::flush;
    shownWidth = 0;
    // The next advance() puts the bar back at once.
    drawnOnce = false;
}

void ProgressBar::finish()
{
    clear();
}

std::string ProgressBar::render(double now) const
{
    const double elapsed = now - startTime;
    const std::string rate = elapsed >= RATE_SETTLING_TIME ? formatBytes(done / elapsed) + "/s" : "--/s";
    std::string line = barCells(done, total) + " " + percentText(done, total) + "  " + formatBytes(done);
    if (total > 0)
        line += " of " + formatBytes(total);
    line += "  " + rate;
    // The label comes last, so a narrow terminal cuts it before the numbers.
    if (!label.empty())
        line += "  " + label;
    // The last column stays free: a full line wraps on some terminals.
    const std::size_t room = static_cast<std::size_t>(columns - 1);
    if (line.size() > room)
        line.resize(room);
    return line;
}

std::string ProgressBar::formatBytes(double bytes)
{
    const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    // 1536 is divided once and becomes "1.5 KiB"; from TiB on the number just keeps growing.
    while (bytes >= 1024.0 && unit < 4) {
        bytes /= 1024.0;
        ++unit;
    }
    char text[32];
    if (unit == 0)
        std::snprintf(text, sizeof text, "%.0f %s", bytes, units[unit]);
    else
        std::snprintf(text, sizeof text, "%.1f %s", bytes, units[unit]);
    return text;
}

void ProgressBar::draw(double now)
{
    const std::string line = render(now);
    // Blanks over the rest of a longer earlier line, since no escape
    // sequence is assumed to work.
    const std::size_t pad = shownWidth > line.size() ? shownWidth - line.size() : 0;
    *out << '\r' << line << std::string(pad, ' ') << std::flush;
    // Counts the blanks too, so clear() wipes as many columns as were written.
    shownWidth = line.size() + pad;
    lastDrawTime = now;
    drawnOnce = true;
}

} // namespace tw::publish
