/*
 * Turns the text of a file list into packages with their files and back again, and answers which
 * files belong to a package. read() cuts the text into whole lines, lets the first line choose the
 * format, and takes each further line apart with a Record, whose position moves along the line as
 * fields are taken. A fault in any line throws with that line's number, so no partly read list is
 * returned. write() produces the same layout, and describes() ties a list to one catalogue text.
 */
#include "FileList.h"

#include "SafePaths.h"

#include <Poco/Exception.h>
#include <Poco/MD5Engine.h>

#include <set>
#include <utility>

namespace tw::updater {

namespace {

const std::string FIRST_LINE = "twupdate.files 1";
const std::string FIRST_LINE_WITH_SHA256 = "twupdate.files2 1";
const std::string CATALOGUE = "catalogue";
const std::string PACKAGE = "package";
const std::string FILE_RECORD = "file";
const std::string END = "end";
const std::size_t MD5_LENGTH = 32;
const std::size_t SHA256_LENGTH = 64;
/// 2^64 - 1 has twenty digits.
const std::size_t LONGEST_NUMBER = 20;

bool isDigest(const std::string& text, std::size_t length)
{
    // Upper case is refused, so digests can be compared as plain strings with the lower-case
    // result of md5Of.
    return text.size() == length && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

/// A line cut into a keyword and fields at single blanks; the last field
/// takes the rest of the line, blanks and all.
class Record
{
public:
    Record(const std::string& line, int number) : line(line), number(number)
    {
        const std::size_t blank = line.find(' ');
        keyword = line.substr(0, blank);
        // Without a blank the whole line is the keyword, and a position at the end makes any
        // request for a field fail.
        position = blank == std::string::npos ? line.size() : blank + 1;
    }

    const std::string& getKeyword() const { return keyword; }

    // A field counts only when a blank follows it, so the last one on a line must be taken with
    // rest(). Two blanks in a row yield an empty field, which digest and number64 refuse.
    std::string nextField()
    {
        const std::size_t blank = line.find(' ', position);
        if (blank == std::string::npos || position >= line.size())
            fail("too few fields");
        std::string field = line.substr(position, blank - position);
        position = blank + 1;
        return field;
    }

    std::string rest()
    {
        if (position >= line.size())
            fail("too few fields");
        std::string field = line.substr(position);
        position = line.size();
        return field;
    }

    std::string digest(std::string field, std::size_t length = MD5_LENGTH) const
    {
        if (!isDigest(field, length))
            fail("\"" + field + "\" is not " + std::to_string(length) + " lower-case hex digits");
        return field;
    }

    Poco::UInt64 number64(const std::string& field) const
    {
        if (field.empty() || field.size() > LONGEST_NUMBER || field.find_first_not_of("0123456789") != std::string::npos)
            fail("\"" + field + "\" is not a size");
        Poco::UInt64 value = 0;
        for (char c : field) {
            const Poco::UInt64 digit = static_cast<Poco::UInt64>(c - '0');
            // Tests value * 10 + digit against the maximum without computing it, since the sum
            // itself would wrap. For 18446744073709551615 the last step compares
            // 1844674407370955161 with the same number and passes; with a final 6 the limit drops
            // to 1844674407370955160 and the number is refused.
            if (value > (~Poco::UInt64(0) - digit) / 10)
                fail("\"" + field + "\" is too large");
            value = value * 10 + digit;
        }
        return value;
    }

    [[noreturn]] void fail(const std::string& why) const
    {
        throw Poco::DataFormatException("Not a file list the tool reads",
                                        "line " + std::to_string(number) + ": " + why);
    }

private:
    std::string line;
    int number;
    std::string keyword;
    std::size_t position = 0;
};

/// The lines of the text, each of which must end in a line feed; a text
/// whose last line lacks it was cut off.
std::vector<std::string> completeLines(const std::string& text)
{
    if (text.empty() || text.back() != '\n')
        throw Poco::DataFormatException("Not a file list the tool reads", "it does not end with a whole line");
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        // The search cannot miss, because the text ends with a line feed. Empty lines are kept and
        // a carriage return stays in its line, so read() gets to see and refuse them.
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string md5Of(const std::string& text)
{
    Poco::MD5Engine md5;
    md5.update(text);
    return Poco::DigestEngine::digestToHex(md5.digest());
}

// Each call moves the record's position on, so the statements must follow the order of the fields
// on the line. In the first format sha256 stays empty.
ListedFile readFile(Record& record, FileList::Format format)
{
    ListedFile file;
    file.md5 = record.digest(record.nextField());
    if (format == FileList::Format::Md5AndSha256)
        file.sha256 = record.digest(record.nextField(), SHA256_LENGTH);
    file.size = record.number64(record.nextField());
    file.path = record.rest();
    // The path is joined below the entry's directory on the drive.
    if (!SafePaths::staysInside(file.path) || !SafePaths::namesFile(file.path) ||
        file.path.find('\r') != std::string::npos)
        record.fail("the path \"" + file.path + "\" does not name a file below the entry's directory");
    return file;
}

} // namespace

// Inside the initialisers the names mean the parameters, not the members. Nothing is checked here,
// yet write() dereferences the files of each package, so none may be null.
FileList::FileList(std::string catalogueMd5, Poco::UInt64 catalogueSize, std::vector<Package> packages,
                   Format format)
    : catalogueMd5(std::move(catalogueMd5)), catalogueSize(catalogueSize), packages(std::move(packages)),
      format(format)
{
}

FileList FileList::read(const std::string& text)
{
    const std::vector<std::string> lines = completeLines(text);
    Format format = Format::Md5;
    if (lines.front() == FIRST_LINE_WITH_SHA256)
        format = Format::Md5AndSha256;
    else if (lines.front() != FIRST_LINE)
        Record(lines.front(), 1).fail("the list starts with neither \"" + FIRST_LINE + "\" nor \"" +
                                      FIRST_LINE_WITH_SHA256 + "\"");
    // The shortest list has three lines: the first line, the catalogue's and the end line. The
    // check also keeps lines[1] within range.
    if (lines.size() < 3)
        Record(lines.back(), static_cast<int>(lines.size())).fail("the list ends before its end line");

    Record catalogue(lines[1], 2);
    if (catalogue.getKeyword() != CATALOGUE)
        catalogue.fail("the second line is not the catalogue's");
    std::string catalogueMd5 = catalogue.digest(catalogue.nextField());
    // rest() takes everything after the MD5, so a surplus field ends up in the number and makes
    // number64 fail.
    const Poco::UInt64 catalogueSize = catalogue.number64(catalogue.rest());

    std::vector<Package> packages;
    // Writable handles to the same vectors that the packages hold as const; through them file
    // lines are added after their package has been stored.
    std::vector<std::shared_ptr<ListedFiles>> files;
    std::set<std::pair<std::string, std::string>> seen;
    Poco::UInt64 records = 0;
    // The last line is left for the end check below; an end line met earlier is refused as an
    // unknown record.
    for (std::size_t i = 2; i + 1 < lines.size(); ++i) {
        Record record(lines[i], static_cast<int>(i + 1));
        if (record.getKeyword() == PACKAGE) {
            Package package;
            package.md5 = record.digest(record.nextField());
            package.name = record.rest();
            // Name and MD5 together form the key, so one name may appear again with a different
            // MD5.
            if (!seen.insert({package.name, package.md5}).second)
                record.fail("the package \"" + package.name + "\" is listed twice");
            files.push_back(std::make_shared<ListedFiles>());
            package.files = files.back();
            packages.push_back(package);
        } else if (record.getKeyword() == FILE_RECORD) {
            if (files.empty())
                record.fail("a file before any package");
            files.back()->push_back(readFile(record, format));
        } else {
            record.fail("\"" + record.getKeyword() + "\" is no record of a file list");
        }
        ++records;
    }

    Record end(lines.back(), static_cast<int>(lines.size()));
    if (end.getKeyword() != END)
        end.fail("the list ends without its end line");
    // Package and file lines both count: one package with two files must close with "end 3".
    if (end.number64(end.rest()) != records)
        end.fail("the end line counts other lines than the list holds");
    return FileList(std::move(catalogueMd5), catalogueSize, std::move(packages), format);
}

std::string FileList::write() const
{
    const bool withSha256 = format == Format::Md5AndSha256;
    std::string text = (withSha256 ? FIRST_LINE_WITH_SHA256 : FIRST_LINE) + "\n";
    text += CATALOGUE + " " + catalogueMd5 + " " + std::to_string(catalogueSize) + "\n";
    std::size_t records = 0;
    for (const Package& package : packages) {
        text += PACKAGE + " " + package.md5 + " " + package.name + "\n";
        ++records;
        for (const ListedFile& file : *package.files) {
            // An empty SHA-256 would leave two blanks in a row, a line that read() refuses, so the
            // fault is reported before such a text is produced.
            if (withSha256 && !isDigest(file.sha256, SHA256_LENGTH))
                throw Poco::InvalidArgumentException("A file of a list with SHA-256s has none", file.path);
            text += FILE_RECORD + " " + file.md5 + " " + (withSha256 ? file.sha256 + " " : "") +
                    std::to_string(file.size) + " " + file.path + "\n";
            ++records;
        }
    }
    text += END + " " + std::to_string(records) + "\n";
    return text;
}

bool FileList::describes(const std::string& catalogueText) const
{
    // The size is compared first, so a text of another length is turned down without being hashed.
    return catalogueText.size() == catalogueSize && md5Of(catalogueText) == catalogueMd5;
}

// Both name and MD5 must match, so another build of the same package gets null. A package listed
// without file lines gives an empty vector instead. The shared pointer keeps the files alive even
// after the FileList is gone.
std::shared_ptr<const ListedFiles> FileList::filesOf(const std::string& packageName,
                                                     const std::string& packageMd5) const
{
    for (const Package& package : packages) {
        if (package.name == packageName && package.md5 == packageMd5)
            return package.files;
    }
    return nullptr;
}

} // namespace tw::updater
