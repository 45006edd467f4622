#pragma once

#include <ostream>
#include <string>

namespace tw::publish {

class ProgressBar;

/// The lines a command tells its user: one line per problem, notes that do
/// not count as problems, and plain lines. Each line is written as soon as it
/// is known, after the progress bar (if any) has been taken off the line.
class Report
{
public:
    explicit Report(std::ostream& out);

    /// Clears this bar before every line; may be null.
    void setProgressBar(ProgressBar* bar) { progress = bar; }

    /// "where: text", counted as a problem.
    void problem(const std::string& where, const std::string& text);

    /// "where: note: text", not counted.
    void note(const std::string& where, const std::string& text);

    /// The text as it stands.
    void line(const std::string& text);

    int problems() const { return problemCount; }

private:
    std::ostream& out;
    ProgressBar* progress = nullptr;
    int problemCount = 0;
};

} // namespace tw::publish
