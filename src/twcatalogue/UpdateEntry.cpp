/*
 * Turns one colon-separated line of the update info into an entry, and compares entries. The
 * constructor cuts the line with splitFields(), insists on the field count and converts the size
 * with parseSize(). Failure shows only in the valid flag, so callers check isValid() before using
 * the fields.
 */
#include "UpdateEntry.h"

#include "Logging.h"

#include <Poco/Exception.h>
#include <Poco/String.h>

#include <cctype>
#include <limits>
#include <vector>

namespace tw::updater {

namespace {

const std::size_t FIELD_COUNT = 8;

/// A signed decimal that fits 32 bits; commas between digits are thousands
/// separators. Throws Poco::SyntaxException naming the value otherwise.
int parseSize(const std::string& text)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    const std::size_t firstDigit = i;
    long long value = 0;
    // The limit is a magnitude: 2147483648 after a minus, 2147483647 otherwise, so the smallest
    // int is accepted too. Checking after each digit keeps the long long far from overflow.
    const long long limit = negative ? -static_cast<long long>(std::numeric_limits<int>::min())
                                     : std::numeric_limits<int>::max();
    for (; i < text.size(); ++i) {
        const char c = text[i];
        // A comma needs a digit on both sides: "1,234" gives 1234, while ",5", "5," and "1,,2"
        // throw. Group lengths are not checked, so "1,2" gives 12.
        const bool separator = c == ',' && i > firstDigit && i + 1 < text.size() &&
                               std::isdigit(static_cast<unsigned char>(text[i - 1])) &&
                               std::isdigit(static_cast<unsigned char>(text[i + 1]));
        if (separator)
            continue;
        if (!std::isdigit(static_cast<unsigned char>(c)))
            throw Poco::SyntaxException("Not a valid integer", text);
        value = value * 10 + (c - '0');
        if (value > limit)
            throw Poco::SyntaxException("Not a valid integer", text);
    }
    // Reached with no digits at all: an empty text or a lone sign.
    if (i == firstDigit)
        throw Poco::SyntaxException("Not a valid integer", text);
    return static_cast<int>(negative ? -value : value);
}

} // namespace

std::vector<std::string> UpdateEntry::splitFields(const std::string& line)
{
    std::vector<std::string> fields;
    std::string::size_type start = 0;
    for (;;) {
        const auto colon = line.find(':', start);
        const bool last = colon == std::string::npos;
        const std::string piece = line.substr(start, last ? std::string::npos : colon - start);
        const std::string trimmed = Poco::trim(piece);
        // After a closing colon, a leftover carriage return adds no ninth field to a line of
        // eight, but a wholly empty last piece does count.
        if (!(last && trimmed.empty() && !piece.empty()))
            fields.push_back(trimmed);
        if (last)
            return fields;
        start = colon + 1;
    }
}

UpdateEntry::UpdateEntry(const std::string& line)
{
    const std::vector<std::string> fields = splitFields(line);
    if (fields.size() != FIELD_COUNT)
        return;
    try {
        packageName = fields[0];
        packageMd5 = fields[1];
        fileName = fields[2];
        fileMd5 = fields[3];
        directory = fields[4];
        size = parseSize(fields[5]);
        // fields[6] is reserved and not read.
        flagged = fields[7] == "true";
        // Set last: when parseSize() throws, the first five fields are already filled but the
        // entry stays not valid.
        valid = true;
    } catch (const Poco::Exception& e) {
        TW_LOG(Poco::Message::PRIO_WARNING, "Exception parsing UpdateEntry: %s", e.displayText());
    }
}

UpdateEntry UpdateEntry::withListedFiles(std::shared_ptr<const ListedFiles> files) const
{
    UpdateEntry entry = *this;
    entry.listedFiles = std::move(files);
    return entry;
}

bool UpdateEntry::sameAs(const UpdateEntry& other) const
{
    // The pointer comparison covers a shared list and two nulls; contents are compared only when
    // both exist. A null list therefore differs from an empty one.
    const bool sameFiles = listedFiles == other.listedFiles ||
                           (listedFiles && other.listedFiles && *listedFiles == *other.listedFiles);
    return valid == other.valid && packageName == other.packageName && packageMd5 == other.packageMd5 &&
           fileName == other.fileName && fileMd5 == other.fileMd5 && directory == other.directory &&
           size == other.size && flagged == other.flagged && sameFiles;
}

} // namespace tw::updater
