/*
 * Reads a release file line by line into a Release. readReleaseFile hands numbered lines to a
 * ReleaseParser, which gathers one section at a time in current and appends it to the release when
 * the next header or the end of the input closes it. Mistakes in the text go to the report and
 * parsing continues, so one run shows them together; a file that cannot be opened or read throws
 * instead. A package lacking a required value is left out, so the result counts as whole only when
 * the report has no problems.
 */
#include "ReleaseFile.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/String.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

namespace tw::publish {

namespace {

const std::string BYTE_ORDER_MARK = "\xEF\xBB\xBF";

/// The state of one section while its lines are read.
struct Section
{
    ReleasePackage package;
    // Keys met so far; the values cannot tell, since directory starts as "." and flagged as false.
    std::set<std::string> keys;
};

class ReleaseParser
{
public:
    ReleaseParser(const std::string& path, Report& report) : path(path), report(report)
    {
        // Made absolute first, since the parent of a bare file name would otherwise be an empty
        // path rather than the current directory.
        Poco::Path base(path);
        base.makeAbsolute();
        folder = base.parent();
    }

    void parseLine(int number, std::string text)
    {
        lineNumber = number;
        // Left in place, the mark would hide the "[" of a header on the first line, and that
        // header would be taken for a value.
        if (number == 1 && text.compare(0, BYTE_ORDER_MARK.size(), BYTE_ORDER_MARK) == 0)
            text.erase(0, BYTE_ORDER_MARK.size());
        // The stream is binary, so a line ending in CR LF still carries its CR here; trimming
        // drops it.
        const std::string trimmed = Poco::trim(text);
        if (trimmed.empty() || trimmed.front() == '#')
            return;
        if (trimmed.front() == '[')
            startSection(trimmed);
        else
            setValue(trimmed);
    }

    Release finish()
    {
        closeSection();
        return release;
    }

private:
    void problem(int line, const std::string& text) { report.problem(path + ":" + std::to_string(line), text); }

    void startSection(const std::string& header)
    {
        // Closed before the header is checked: after a refused header no section is open, and the
        // keys below it cannot land in the previous package.
        closeSection();
        if (header.back() != ']') {
            problem(lineNumber, "a package header is \"[name]\"");
            return;
        }
        // A lone "[" was refused above, so there are at least two characters and the length cannot
        // wrap below zero.
        const std::string name = Poco::trim(header.substr(1, header.size() - 2));
        if (name.empty()) {
            problem(lineNumber, "the package has no name");
            return;
        }
        current.emplace();
        current->package.line = lineNumber;
        current->package.name = name;
    }

    void setValue(const std::string& text)
    {
        // The first "=" splits the line, so "source = a=b" gives the value "a=b".
        const auto equals = text.find('=');
        if (equals == std::string::npos) {
            problem(lineNumber, "neither \"[name]\", \"key = value\" nor a \"#\" comment");
            return;
        }
        if (!current) {
            // Also after a header that was refused: its keys belong nowhere.
            problem(lineNumber, "a value outside a package section");
            return;
        }
        const std::string key = Poco::trim(text.substr(0, equals));
        const std::string value = Poco::trim(text.substr(equals + 1));
        // On a repeated key the first value stands.
        if (!current->keys.insert(key).second) {
            problem(lineNumber, "\"" + key + "\" is given twice for package \"" + current->package.name + "\"");
            return;
        }
        ReleasePackage& package = current->package;
        if (key == "source")
            package.source = value;
        else if (key == "directory")
            package.directory = value;
        else if (key == "installed")
            package.installed = value;
        else if (key == "flagged")
            setFlag(value);
        else
            problem(lineNumber, "unknown key \"" + key + "\" (known: source, directory, installed, flagged)");
    }

    void setFlag(const std::string& value)
    {
        if (value == "true" || value == "false")
            current->package.flagged = value == "true";
        else
            problem(lineNumber, "flagged is \"true\" or \"false\", not \"" + value + "\"");
    }

    bool requireValue(const ReleasePackage& package, const std::string& key, const std::string& value)
    {
        if (!value.empty())
            return true;
        problem(package.line, "package \"" + package.name + "\" has no " + key + " value");
        return false;
    }

    void closeSection()
    {
        if (!current)
            return;
        ReleasePackage& package = current->package;
        bool complete = requireValue(package, "source", package.source);
        // The call comes before && so that it runs even when source is missing, and both gaps are
        // reported.
        complete = requireValue(package, "installed", package.installed) && complete;
        // A relative source is joined to the release file's folder, an absolute one replaces it:
        // "core" in a file under /rel becomes /rel/core.
        if (complete) {
            package.sourcePath = Poco::Path(folder).resolve(Poco::Path(package.source)).toString();
            release.packages.push_back(package);
        }
        current.reset();
    }

    std::string path;
    Report& report;
    Poco::Path folder;
    int lineNumber = 0;
    std::optional<Section> current;
    Release release;
};

} // namespace

Release readReleaseFile(const std::string& path, Report& report)
{
    if (!Poco::File(path).isFile())
        throw Poco::FileNotFoundException("No release file", path);
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    if (!in)
        throw Poco::OpenFileException("Cannot read the release file", path);
    ReleaseParser parser(path, report);
    int number = 0;
    for (std::string line; std::getline(in, line);)
        parser.parseLine(++number, line);
    // getline stops alike at the end and on a read error; without this check a file read halfway
    // would pass as a complete release.
    if (in.bad())
        throw Poco::ReadFileException("Cannot read the release file", path);
    return parser.finish();
}

} // namespace tw::publish
