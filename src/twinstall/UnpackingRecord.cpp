/*
 * Turns the state of an unpacking into lines of text and back, and refuses text that breaks the
 * rules of a record. Writing gathers the lines in memory, puts them in a file beside the record
 * and renames that over it. Reading goes line by line: the first word picks the field, entry lines
 * go through readEntry and checkEntry, and what only the whole text can show, its end and where
 * the entries stop, is checked last. Both directions must agree on the order of an entry's fields,
 * the words for its kind and "-" for an empty field.
 */
#include "UnpackingRecord.h"

#include "CentralDirectory.h"
#include "DurableFiles.h"
#include "FileUtils.h"
#include "SafePaths.h"
#include "SideEntries.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>

#include <sstream>

namespace tw::updater {

namespace {

const char* const FIRST_LINE = "duzivedi unpacking 1";
const char* const LAST_LINE = "end";
const char DIGITS[] = "0123456789abcdef";
/// A line of some two hundred characters for each entry beside the hex of
/// its name: what the longest directory a package can have takes, many
/// times over. A longer file is no record, and is not read.
const Poco::UInt64 LONGEST_RECORD = 8 * tw::zip::CentralDirectory::LONGEST_DIRECTORY;

// Gives two lowercase digits a byte, so "a b" becomes "612062" and holds no blank that would split
// the field when it is read. No bytes at all become "-", since an empty field would let the next
// one slip into its place; a name that is itself "-" is written "2d", so the two cannot clash.
std::string hexOf(const std::string& bytes)
{
    std::string text;
    for (unsigned char c : bytes) {
        text += DIGITS[c >> 4];
        text += DIGITS[c & 0x0f];
    }
    return text.empty() ? "-" : text;
}

[[noreturn]] void refuse(const std::string& why)
{
    throw Poco::DataFormatException("Not a record of an unpacking", why);
}

bool isHex(const std::string& text, std::size_t length)
{
    return text.size() == length && text.find_first_not_of(DIGITS) == std::string::npos;
}

// Undoes hexOf. The digits are checked before the conversion, as stoi alone would also take a
// sign, a blank or uppercase.
std::string bytesOf(const std::string& hex)
{
    if (hex == "-")
        return "";
    if (hex.size() % 2 != 0 || hex.find_first_not_of(DIGITS) != std::string::npos)
        refuse("not hex: " + hex);
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

Poco::UInt64 numberOf(const std::string& text)
{
    // Nineteen digits are at most 9999999999999999999, still below 2^64, so stoull cannot
    // overflow; twenty are refused even where they would fit.
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
        refuse("not a number: " + text);
    return std::stoull(text);
}

std::string kindName(UnpackingRecord::Kind kind)
{
    switch (kind) {
    case UnpackingRecord::Kind::File:
        return "file";
    case UnpackingRecord::Kind::Directory:
        return "dir";
    case UnpackingRecord::Kind::SideEntry:
        return "side";
    }
    return "";
}

/// The same names that unpacking takes, each as the kind it was read as.
void checkEntry(const UnpackingRecord::Entry& entry)
{
    const std::string& name = entry.streamed.name;
    if (name.empty() || !SafePaths::staysInside(name))
        refuse("a name that leaves the folder");
    // The name must bear out the kind: "a/b/" passes only as a folder, and a side entry's name
    // without a slash at its end only as a side entry. A file must have its MD5, while its SHA-256
    // may be missing.
    const bool folder = name.back() == '/';
    const bool side = tw::util::SideEntries::isSideEntry(name);
    switch (entry.kind) {
    case UnpackingRecord::Kind::File:
        if (folder || side || !SafePaths::namesFile(name) || !isHex(entry.md5, 32) ||
            !(entry.sha256.empty() || isHex(entry.sha256, 64)))
            refuse("a file of no package: " + name);
        break;
    case UnpackingRecord::Kind::Directory:
        if (!folder)
            refuse("a folder of no package: " + name);
        break;
    case UnpackingRecord::Kind::SideEntry:
        if (folder || !side)
            refuse("a side entry of no package: " + name);
        break;
    }
}

UnpackingRecord::Entry readEntry(std::istringstream& fields)
{
    std::string offset, end, method, flags, crc, compressed, size, kind, md5, sha256, text, name;
    fields >> offset >> end >> method >> flags >> crc >> compressed >> size >> kind >> md5 >> sha256 >> text >> name;
    // Extraction stops at the first missing field and leaves those after it empty, so testing the
    // last of the twelve covers them all.
    if (name.empty())
        refuse("an entry line cut short");
    UnpackingRecord::Entry entry;
    entry.streamed.localOffset = numberOf(offset);
    entry.streamed.localEnd = numberOf(end);
    entry.streamed.method = static_cast<Poco::UInt16>(numberOf(method) & 0xffff);
    entry.streamed.flags = static_cast<Poco::UInt16>(numberOf(flags) & 0xffff);
    entry.streamed.crc = static_cast<Poco::UInt32>(numberOf(crc) & 0xffffffff);
    entry.streamed.compressedSize = numberOf(compressed);
    entry.streamed.uncompressedSize = numberOf(size);
    entry.streamed.name = bytesOf(name);
    if (kind == "file")
        entry.kind = UnpackingRecord::Kind::File;
    else if (kind == "dir")
        entry.kind = UnpackingRecord::Kind::Directory;
    else if (kind == "side")
        entry.kind = UnpackingRecord::Kind::SideEntry;
    else
        refuse("an entry of no kind: " + kind);
    entry.md5 = md5 == "-" ? "" : md5;
    entry.sha256 = sha256 == "-" ? "" : sha256;
    entry.text = bytesOf(text);
    checkEntry(entry);
    return entry;
}

} // namespace

void UnpackingRecord::write(const std::string& path) const
{
    std::ostringstream text;
    text << FIRST_LINE << "\n";
    text << "source " << hexOf(source) << "\n";
    text << "offset " << offset << "\n";
    // The digest states go in as they stand and are read back as one word, so they must hold no
    // blank.
    text << "md5 " << md5State << "\n";
    if (!sha256State.empty())
        text << "sha256 " << sha256State << "\n";
    for (const Entry& entry : entries) {
        const tw::zip::StreamedEntry& e = entry.streamed;
        text << "entry " << e.localOffset << " " << e.localEnd << " " << e.method << " " << e.flags << " " << e.crc
             << " " << e.compressedSize << " " << e.uncompressedSize << " " << kindName(entry.kind) << " "
             << (entry.md5.empty() ? "-" : entry.md5) << " " << (entry.sha256.empty() ? "-" : entry.sha256) << " "
             << hexOf(entry.text) << " " << hexOf(e.name) << "\n";
    }
    if (excerpt)
        text << "excerpt\n";
    if (verified)
        text << "verified\n";
    text << LAST_LINE << "\n";

    const std::string beside = path + ".new";
    {
        Poco::FileOutputStream out(beside);
        out << text.str();
        // Closed before the test, because bytes still in the buffer are written only now and can
        // fail here. The throw skips the rename, so the record already at path stays as it was.
        out.close();
        if (!out.good())
            throw Poco::WriteFileException(beside);
    }
    tw::util::DurableFiles::renameOver(beside, path);
}

std::optional<UnpackingRecord> UnpackingRecord::read(const std::string& path)
{
    Poco::File file(path);
    if (!file.exists())
        return std::nullopt;
    // Asked before the text is read, so an oversized file is never loaded into memory.
    if (file.getSize() > LONGEST_RECORD)
        refuse("longer than any package's");
    std::istringstream lines(tw::util::FileUtils::readFile(path));
    std::string line;
    if (!std::getline(lines, line) || line != FIRST_LINE)
        refuse("no first line");
    UnpackingRecord record;
    bool ended = false;
    // Where the next entry has to start; 0 holds the first one to the start of the package.
    // Entries from 0 to 120 and from 120 to 300 pass and leave 300 here, while a second one
    // starting at 130 leaves a gap and is refused, as is a repeated one.
    Poco::UInt64 next = 0;
    while (std::getline(lines, line)) {
        if (ended)
            refuse("lines after its end");
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        std::string value;
        if (key == "entry") {
            Entry entry = readEntry(fields);
            // Each record starts where the one before it ended.
            if (entry.streamed.localOffset != next || entry.streamed.localEnd <= entry.streamed.localOffset)
                refuse("entries that do not follow each other");
            next = entry.streamed.localEnd;
            record.entries.push_back(std::move(entry));
            continue;
        }
        if (key == "excerpt") {
            record.excerpt = true;
            continue;
        }
        if (key == "verified") {
            record.verified = true;
            continue;
        }
        if (key == LAST_LINE) {
            ended = true;
            continue;
        }
        // A line with no value leaves it empty: numberOf then refuses the offset, and the check
        // after the loop an MD5 state. A key that comes twice keeps its last value.
        fields >> value;
        if (key == "source")
            record.source = bytesOf(value);
        else if (key == "offset")
            record.offset = numberOf(value);
        else if (key == "md5")
            record.md5State = value;
        else if (key == "sha256")
            record.sha256State = value;
        else
            refuse("a line of no kind: " + key);
    }
    if (!ended)
        refuse("cut short");
    // The stream is taken up again at the offset, so that must be the border right after the last
    // entry: with entries ending at 300, an offset of 350 is refused, and with none it must be 0.
    // A verified record has nothing left to take up and is not held to this.
    if (next != record.offset && !record.verified)
        refuse("entries that end elsewhere than its offset");
    if (record.md5State.empty())
        refuse("entries past its offset");
    return record;
}

} // namespace tw::updater
