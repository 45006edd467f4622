/*
 * Formats problems and notes and sends both through line, which clears the progress bar first and
 * flushes, so messages appear at once.
 */
#include "Report.h"

#include "ProgressBar.h"

namespace tw::publish {

Report::Report(std::ostream& out) : out(out) {}

void Report::problem(const std::string& where, const std::string& text)
{
    ++problemCount;
    line(where + ": " + text);
}

void Report::note(const std::string& where, const std::string& text)
{
    line(where + ": note: " + text);
}

void Report::line(const std::string& text)
{
    if (progress)
        progress->clear();
    out << text << '\n' << std::flush;
}

} // namespace tw::publish
