/*
 * Reads the catalogue text twice: once through the tool's own reader for the entries, and once
 * line by line, so that each entry can be tied to the line it came from. A line that the entry
 * parser accepts takes the next entry in order; any other line that is not empty gets its reason
 * from whyIgnored. The pairing needs both passes to keep the same lines in the same order, so a
 * difference in their number throws.
 */
#include "Catalogue.h"

#include <Poco/String.h>

#include <sstream>
#include <stdexcept>

namespace tw::publish {

namespace {

const std::size_t FIELD_COUNT = 8;
const std::size_t SIZE_FIELD = 5;
const std::string BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// Meant for lines that isValid has turned down: once the line is known to have 8 fields, the size
// is taken as the cause.
std::string whyIgnored(const std::string& line)
{
    if (Poco::trim(line).empty())
        return "";
    const std::vector<std::string> fields = updater::UpdateEntry::splitFields(line);
    if (fields.size() != FIELD_COUNT)
        return "not 8 fields (" + std::to_string(fields.size()) + "), the tool ignores it";
    return "size \"" + fields[SIZE_FIELD] +
           "\" is not a whole number the tool can read (32 bits, signed), the tool ignores it";
}

} // namespace

Catalogue readCatalogue(const std::string& text)
{
    Catalogue catalogue;
    catalogue.startsWithByteOrderMark = text.compare(0, BYTE_ORDER_MARK.size(), BYTE_ORDER_MARK) == 0;
    {
        std::istringstream in(text);
        catalogue.entries = tw::updater::UpdateInfo::read(in)->entries();
    }
    // The same line loop as the tool's reader: every line up to a line
    // feed, the last one also without it, empty ones skipped.
    std::istringstream in(text);
    std::size_t nextEntry = 0;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.empty())
            continue;
        CatalogueLine catalogueLine;
        catalogueLine.number = number;
        catalogueLine.text = line;
        if (tw::updater::UpdateEntry(line).isValid()) {
            if (nextEntry >= catalogue.entries.size())
                throw std::logic_error("The catalogue reader kept fewer lines than it should");
            catalogueLine.entry = catalogue.entries[nextEntry++];
        } else {
            catalogueLine.ignoredBecause = whyIgnored(line);
        }
        catalogue.lines.push_back(catalogueLine);
    }
    if (nextEntry != catalogue.entries.size())
        throw std::logic_error("The catalogue reader kept more lines than it should");
    return catalogue;
}

} // namespace tw::publish
