/*
 * Feeds zip packages to ZipStreamReader as a download would and checks what it hands to its
 * listener, where it can be taken up again, and at which point it refuses bad bytes. Packages come
 * from real writers run in a shell, from the project's own ZipWriter, or are put together field by
 * field for sizes no writer should have to produce. feedAll() pushes the bytes through feed(), and
 * finish() then compares the entries that came with the directory. Layout finds the records of a
 * good package so that expectRefused() can change one field in a copy and check whether feeding or
 * finishing fails.
 */
#include "CentralDirectory.h"
#include "LittleEndian.h"
#include "ProcessRun.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TestPackage.h"
#include "ZipStreamReader.h"
#include "ZipWriter.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <sstream>

using tw::test::ZipEntry;
using tw::zip::CentralDirectory;
using tw::zip::NotStreamableException;
using tw::zip::StreamedEntry;
using tw::zip::ZipStreamReader;
namespace LittleEndian = tw::zip::LittleEndian;

namespace {

/// Counts the bytes the entries hand on, and keeps none: for packages too
/// large to hold.
class CountedBytes : public ZipStreamReader::Listener
{
public:
    void beginEntry(const StreamedEntry&) override {}
    // Adds up sizes only. The total has to be 64 bits wide because the entries counted this way
    // reach 4 GiB and more.
    void entryData(const char*, std::size_t size) override { count += size; }
    void endEntry(const StreamedEntry&) override {}
    Poco::UInt64 count = 0;
};

// feedAll() takes the smaller of the piece and what is left, so this value offers the whole
// package in one call.
const std::size_t WHOLE = std::numeric_limits<std::size_t>::max();
/// One byte at a time finds every place where a record is split; seven
/// bytes split each one somewhere else; 64 KiB is what a socket gives.
const std::vector<std::size_t> PIECES = {1, 7, 64 * 1024, WHOLE};

std::string helpText(std::size_t size)
{
    std::string text;
    // The numbers run 0, 919, 838 and so on and come round after 1000 lines. The text is thus
    // varied enough to be real work for inflate, yet shrinks to a small part of its size.
    for (std::size_t line = 0; text.size() < size; ++line)
        text += "Line " + std::to_string(line * 7919 % 1000) + " of the launcher's help.\n";
    // The loop stops after the line that reaches the size, so the last line is cut to make the
    // length exact.
    text.resize(size);
    return text;
}

/// Entries that each writer treats in its own way: incompressible bytes
/// (in deflate's stored blocks, or stored), text that inflates to many
/// pieces from a few bytes, folders, a file of one byte and an empty one.
const std::vector<ZipEntry> FILES = {
    {"Tidewell.jar", tw::test::randomBytes(150000, 7)},
    {"help/", ""},
    {"help/index.html", helpText(400000)},
    {"help/img/", ""},
    {"help/img/logo.png", tw::test::randomBytes(3000, 8)},
    {"notes.txt", "x"},
    {"empty.txt", ""},
};

/// FILES without the empty one: Info-ZIP writing to a pipe stores an empty
/// file with a data descriptor, which no stream can delimit.
std::vector<ZipEntry> filesForAPipe()
{
    std::vector<ZipEntry> files;
    // Folders have no content either, so the trailing slash is what keeps them in. Of the seven
    // FILES only empty.txt is left out.
    std::copy_if(FILES.begin(), FILES.end(), std::back_inserter(files), [](const ZipEntry& e) { return !e.content.empty() || e.name.back() == '/'; });
    return files;
}

/// What the listener was told, checked as it comes.
class Collected : public ZipStreamReader::Listener
{
public:
    void beginEntry(const StreamedEntry& entry) override
    {
        EXPECT_FALSE(open) << entry.name << " begins inside another entry";
        open = true;
        // The file is listed before any data comes, so an entry without data still appears, with
        // empty content, and entryData() can append to the last element.
        files.push_back({entry.name, ""});
    }

    void entryData(const char* bytes, std::size_t size) override
    {
        EXPECT_TRUE(open) << "data outside an entry";
        files.back().content.append(bytes, size);
    }

    void endEntry(const StreamedEntry& entry) override
    {
        EXPECT_TRUE(open) << entry.name << " ends without beginning";
        open = false;
        // By the end of an entry its size must be known and right, also where the local record
        // gave none and a data descriptor brought it.
        EXPECT_EQ(files.back().content.size(), entry.uncompressedSize) << entry.name;
    }

    std::vector<ZipEntry> files;
    // Stays true when the reader throws inside an entry. A test can therefore tell an entry
    // refused before it began from one refused halfway.
    bool open = false;
};

/// A stream read to its end: what came, and where it could be taken up.
struct Streamed
{
    // What the listener collected in this run only; after a resumed read it lacks the entries that
    // were already done.
    std::vector<ZipEntry> files;
    // The reader's own list, which also contains the entries handed to its constructor as done.
    std::vector<StreamedEntry> entries;
    // Offsets in the package at which the reader said it was between entries, in rising order.
    std::vector<Poco::UInt64> boundaries;
};

/// Offers the bytes of package from start on in pieces of the size given,
/// as a download hands them on; feed() returns at each entry's end, and the
/// rest of the piece is offered again.
std::vector<Poco::UInt64> feedAll(ZipStreamReader& reader, const std::string& package, std::size_t piece,
                                  std::size_t start = 0)
{
    std::vector<Poco::UInt64> boundaries;
    for (std::size_t at = start; at < package.size();) {
        // The next offer starts at the first byte not yet read and is again up to a full piece
        // long, whatever feed() took of the last one.
        const std::size_t offered = std::min(piece, package.size() - at);
        const std::size_t used = reader.feed(package.data() + at, offered);
        // Without progress this loop would never end. A logic_error is not a
        // Poco::DataFormatException, so refusal() does not mistake it for a refusal and the test
        // fails.
        if (used == 0)
            throw std::logic_error("feed() read nothing of " + std::to_string(offered) + " bytes");
        at += used;
        // offset() counts from the start of the package and not from where this reader took it up,
        // so it must equal the index here for every start.
        EXPECT_EQ(at, reader.offset());
        if (reader.betweenEntries())
            boundaries.push_back(reader.offset());
    }
    return boundaries;
}

Streamed readStream(const std::string& package, std::size_t piece, Poco::UInt64 start = 0,
                    std::vector<StreamedEntry> done = {})
{
    Collected collected;
    // The declared size is that of the whole package even when reading starts in its middle. The
    // entries done must end at start, or the constructor throws.
    ZipStreamReader reader(collected, package.size(), start, std::move(done));
    Streamed streamed;
    streamed.boundaries = feedAll(reader, package, piece, static_cast<std::size_t>(start));
    // Has to follow the last byte: this is where the directory is compared with the entries. Its
    // exception is left to the caller, so tests can expect it from readStream() as a whole.
    reader.finish();
    EXPECT_FALSE(collected.open);
    streamed.files = collected.files;
    streamed.entries = reader.entries();
    return streamed;
}

// The two points at which a package can fail. They matter to a caller: a refusal while feeding
// stops the download early, one at finish comes after every byte offered was accepted.
enum class Refused
{
    WhileFeeding,
    AtFinish,
    Never,
};

// Tests compare these words in place of the enum values so that a failed expectation can be read
// in the test's output.
std::string refusedName(Refused refused)
{
    switch (refused) {
    case Refused::WhileFeeding:
        return "while feeding";
    case Refused::AtFinish:
        return "at finish";
    case Refused::Never:
        return "never";
    }
    return "?";
}

/// Where the stream refuses package with a Poco::DataFormatException; any
/// other exception fails the test.
Refused refusal(const std::string& package, std::size_t piece, Poco::UInt64 declared, Collected& collected)
{
    ZipStreamReader reader(collected, declared);
    // Feeding and finishing have a try block each, which is how the result tells them apart.
    // finish() is not called once feeding has failed. The listener belongs to the caller, who can
    // look at what was handed on before the refusal.
    try {
        feedAll(reader, package, piece);
    } catch (const Poco::DataFormatException&) {
        return Refused::WhileFeeding;
    }
    try {
        reader.finish();
    } catch (const Poco::DataFormatException&) {
        return Refused::AtFinish;
    }
    return Refused::Never;
}

Refused refusal(const std::string& package, std::size_t piece)
{
    Collected collected;
    // Declares the size the bytes really have, so a refusal here is due to their content and not
    // to their number.
    return refusal(package, piece, package.size(), collected);
}

std::vector<ZipEntry> sortedByName(std::vector<ZipEntry> files)
{
    // Writers store the entries in an order of their own, often that in which the file system
    // lists them, so files are compared by name and not by position.
    std::sort(files.begin(), files.end(), [](const ZipEntry& a, const ZipEntry& b) { return a.name < b.name; });
    return files;
}

void expectSameFiles(const std::vector<ZipEntry>& expected, const std::vector<ZipEntry>& actual)
{
    const auto want = sortedByName(expected);
    const auto got = sortedByName(actual);
    // Must be an ASSERT: with lists of different lengths the loop below would index past the end
    // of the shorter one.
    ASSERT_EQ(want.size(), got.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(want[i].name, got[i].name);
        // Compared inside EXPECT_TRUE so that a mismatch prints two sizes and not hundreds of
        // thousands of bytes.
        EXPECT_TRUE(want[i].content == got[i].content)
            << want[i].name << ": " << got[i].content.size() << " bytes of " << want[i].content.size();
    }
}

std::string describe(const StreamedEntry& e)
{
    // Turns the entry into one line of text, so that lists of entries can be compared with
    // EXPECT_EQ and a difference shows up by field.
    return e.name + " at " + std::to_string(e.localOffset) + ".." + std::to_string(e.localEnd) + " method " +
           std::to_string(e.method) + " flags " + std::to_string(e.flags) + " crc " + std::to_string(e.crc) + " " +
           std::to_string(e.compressedSize) + "/" + std::to_string(e.uncompressedSize);
}

std::vector<std::string> described(const std::vector<StreamedEntry>& entries)
{
    std::vector<std::string> lines;
    for (const StreamedEntry& e : entries)
        lines.push_back(describe(e));
    return lines;
}

/// Writes files below stage/in and runs a shell command there that leaves
/// the zip in ../out.zip.
std::string runWriter(const std::string& command, const std::vector<ZipEntry>& files)
{
    tw::test::TempDir stage;
    for (const ZipEntry& file : files) {
        if (file.name.back() == '/')
            Poco::File(stage / ("in/" + file.name)).createDirectories();
        else
            tw::test::writeFile(stage / ("in/" + file.name), file.content);
    }
    // The command runs inside stage/in and writes one level higher, so the zip being made is not
    // among the files that "." collects. A shell is needed because some commands use pipes and
    // redirections.
    const tw::test::ProcessResult result = tw::test::runProcess("/bin/sh", {"-c", command}, stage / "in");
    if (result.exitCode != 0)
        throw std::runtime_error(command + " failed: " + result.err);
    return tw::test::readFile(stage / "out.zip");
}

std::string withOwnWriter(const std::vector<ZipEntry>& files)
{
    tw::test::TempDir dir;
    {
        // The writer lives in a block of its own, so it is finished and destroyed before its file
        // is read back.
        tw::zip::ZipWriter zip(dir / "out.zip");
        for (const ZipEntry& file : files) {
            if (file.name.back() == '/') {
                zip.addDirectory(file.name);
            } else {
                std::istringstream bytes(file.content);
                zip.addFile(file.name, bytes, {});
            }
        }
        zip.finish();
    }
    return tw::test::readFile(dir / "out.zip");
}

/// A package as one real writer makes it, and the entries it must hold.
struct RealPackage
{
    std::string bytes;
    std::vector<ZipEntry> files;
};

struct RealWriter
{
    std::string name;
    // A function and not a finished package, so that the external program runs when a test asks
    // for it and not while the table is being built.
    std::function<RealPackage()> write;
};

RealPackage byCommand(const std::string& command, const std::vector<ZipEntry>& files)
{
    // The files staged on disk are also the entries expected, which fits commands that pack the
    // whole folder.
    return {runWriter(command, files), files};
}

/// jar adds its manifest and the folder that holds it.
RealPackage byJar(const std::string& options)
{
    RealPackage package{runWriter("jar " + options + " ../out.zip .", FILES), FILES};
    const std::vector<ZipEntry> manifest = {{"META-INF/", ""}, {"META-INF/MANIFEST.MF", ""}};
    tw::test::TempDir dir;
    tw::test::writeFile(dir / "out.zip", package.bytes);
    // The manifest's text depends on the Java installation, so it cannot be written down here.
    // unzip, a reader independent of the one under test, extracts it and its output becomes the
    // expected content.
    const auto unzipped = tw::test::runProcess("unzip", {"-p", dir / "out.zip", "META-INF/MANIFEST.MF"});
    package.files.push_back({"META-INF/", ""});
    package.files.push_back({"META-INF/MANIFEST.MF", unzipped.out});
    return package;
}

// Each row makes the local records differ: deflated or stored (-0, or -n for one suffix), with
// ZIP64 fields forced (-fz), or written to a pipe, where zip cannot go back to fill in sizes and
// puts them after the data. The name becomes the suffix of the test's name.
const std::vector<RealWriter> REAL_WRITERS = {
    {"OwnWriter", [] { return RealPackage{withOwnWriter(FILES), FILES}; }},
    {"InfoZip", [] { return byCommand("zip -q -X -r ../out.zip .", FILES); }},
    {"InfoZipStored", [] { return byCommand("zip -q -X -0 -r ../out.zip .", FILES); }},
    {"InfoZipSomeStored", [] { return byCommand("zip -q -X -n .png -r ../out.zip .", FILES); }},
    {"InfoZip64", [] { return byCommand("zip -q -X -fz -r ../out.zip .", FILES); }},
    {"InfoZipToAPipe", [] { return byCommand("zip -q -X -r - . | cat > ../out.zip", filesForAPipe()); }},
    // Read from its standard input, zip knows no size: the local record gets
    // a ZIP64 field, and the data descriptor sizes of 8 bytes.
    {"InfoZipFromAPipe", [] {
         RealPackage package = byCommand("zip -q - - < help/index.html | cat > ../out.zip", FILES);
         package.files = {{"-", FILES[2].content}};
         // All of FILES is staged, but only help/index.html is piped in. zip names an entry read
         // from standard input "-", so the expected list is replaced by that single entry with the
         // content of FILES[2].
         return package;
     }},
    {"Jar", [] { return byJar("cf"); }},
    {"JarStored", [] { return byJar("cf0"); }},
};

class ZipStreamReaderWriters : public ::testing::TestWithParam<RealWriter>
{
};

/// The places of a package's records, from its directory.
struct Layout
{
    // The package must be intact, since locate() and read() throw on a bad one. Tests therefore
    // take the layout first and spoil a copy afterwards.
    explicit Layout(const std::string& package)
    {
        const std::size_t tail = std::min<std::size_t>(package.size(), CentralDirectory::TAIL_BYTES);
        where = CentralDirectory::locate(package.substr(package.size() - tail), package.size());
        entries = CentralDirectory::read(package.substr(where.offset, where.size), where).entries();
        std::size_t at = static_cast<std::size_t>(where.offset);
        // Walks the raw directory alongside the parsed entries, so central[i] belongs to
        // entries[i] as long as read() keeps the directory's order.
        for (std::size_t i = 0; i < entries.size(); ++i) {
            central.push_back(at);
            // A central record is 46 fixed bytes plus its name, extra field and comment, with
            // their lengths at 28, 30 and 32. For notes.txt with neither extra field nor comment
            // that is 46 + 9 = 55 bytes.
            at += 46 + LittleEndian::get(package, at + 28, 2) + LittleEndian::get(package, at + 30, 2) +
                  LittleEndian::get(package, at + 32, 2);
        }
        // Searched from the back, because the same four bytes could also occur in an entry's data.
        end = package.rfind(std::string("PK\5\6", 4));
    }

    std::size_t local(const std::string& name) const { return static_cast<std::size_t>(entry(name).localOffset); }

    // Gives the start of the central record, to which tests add a field's offset. An unknown name
    // throws, so a misspelt one cannot spoil the wrong record.
    std::size_t centralOf(const std::string& name) const
    {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].name == name)
                return central[i];
        }
        throw std::runtime_error("no entry " + name);
    }

    const CentralDirectory::Entry& entry(const std::string& name) const
    {
        for (const auto& e : entries) {
            if (e.name == name)
                return e;
        }
        throw std::runtime_error("no entry " + name);
    }

    /// Where the data descriptor after an entry starts: it is the last
    /// bytes before the next record, 16 with its signature.
    std::size_t descriptor(const std::string& name) const { return static_cast<std::size_t>(entry(name).localEnd) - 16; }

    CentralDirectory::Location where;
    std::vector<CentralDirectory::Entry> entries;
    std::vector<std::size_t> central;
    // The start of the end record, which in a package without ZIP64 records is also the end of the
    // directory.
    std::size_t end = 0;
};

void put(std::string& bytes, std::size_t at, Poco::UInt64 value, std::size_t size)
{
    std::string field;
    LittleEndian::put(field, value, size);
    // Replaces exactly as many bytes as it writes, so a field inside the string leaves every later
    // offset of a Layout valid. For example the value 8 in 2 bytes is written as 08 00.
    bytes.replace(at, size, field);
}

void add(std::string& bytes, std::size_t at, std::size_t size, Poco::Int64 delta)
{
    // A negative delta becomes a huge unsigned number and the sum wraps round to the right one: 7
    // plus 2^64 - 1 is 6.
    put(bytes, at, LittleEndian::get(bytes, at, size) + static_cast<Poco::UInt64>(delta), size);
}

struct Spoilt
{
    std::string what;
    // Gets the copy to change and the layout of the package before the change.
    std::function<void(std::string&, const Layout&)> spoil;
    Refused refused;
};

void expectRefused(const std::string& package, const std::vector<Spoilt>& cases)
{
    // Taken once from the good package, because many of the spoilt copies could no longer be
    // parsed for their places.
    const Layout layout(package);
    for (const Spoilt& c : cases) {
        std::string bytes = package;
        c.spoil(bytes, layout);
        // The point of refusal has to be the same however the bytes are split. With one byte at a
        // time each field arrives in parts, and with the whole package a bad field arrives
        // together with everything after it.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, WHOLE})
            EXPECT_EQ(refusedName(c.refused), refusedName(refusal(bytes, piece))) << c.what << ", in pieces of " << piece;
    }
}

// Info-ZIP's zip of FILES with one entry stored and one deflated.
const std::string STORED = "help/img/logo.png";
const std::string DEFLATED = "help/index.html";

std::string infoZipPackage()
{
    // -n .png makes zip store files of that suffix, which is how STORED comes to be stored while
    // DEFLATED is compressed.
    return runWriter("zip -q -X -n .png -r ../out.zip .", FILES);
}

std::string jarPackage()
{
    // M leaves out the manifest, so the package holds FILES alone. jar puts the CRC and sizes of
    // deflated entries in data descriptors, which makes this the counterpart of infoZipPackage().
    return runWriter("jar cfM ../out.zip .", FILES);
}

/// The CRC of so many zero bytes, from that of one byte doubled.
uLong crcOfZeros(Poco::UInt64 count)
{
    uLong crc = crc32(0, nullptr, 0);
    // power is the CRC of length zero bytes, starting with one. Each round joins it to itself, and
    // crc takes it in where count has a binary 1. For a count of 5 the rounds have lengths 1, 2
    // and 4; the first and the last are joined, which makes 5 bytes in three rounds.
    uLong power = crc32(0, reinterpret_cast<const Bytef*>("\0"), 1);
    for (Poco::UInt64 length = 1; count > 0; length *= 2, count /= 2) {
        if (count % 2 != 0)
            crc = crc32_combine(crc, power, static_cast<z_off_t>(length));
        power = crc32_combine(power, power, static_cast<z_off_t>(length));
    }
    return crc;
}

/// The package with its last central record gone, the end record told.
std::string withoutLastCentralRecord(const std::string& package)
{
    const Layout layout(package);
    const std::size_t last = layout.central.back();
    // Only the central record goes. The entry itself stays in the stream, so the reader meets an
    // entry that the directory does not name.
    std::string bytes = package.substr(0, last) + package.substr(layout.end);
    const std::size_t end = last;
    // The end record now starts where the removed record did. Both counts and the directory's size
    // are corrected, so that the directory is consistent in itself and only the comparison with
    // the stream can find the difference.
    add(bytes, end + 8, 2, -1);
    add(bytes, end + 10, 2, -1);
    add(bytes, end + 12, 4, -static_cast<Poco::Int64>(layout.end - last));
    return bytes;
}

/// One central record more, of an entry that never came: it claims a place
/// inside the data of the largest entry, whose record is told it is empty
/// so that both have room.
std::string withACentralRecordMore(const std::string& package)
{
    const Layout layout(package);
    // The ghost needs room inside another entry's span, and the largest has most of it. With FILES
    // that is Tidewell.jar, whose random bytes do not shrink.
    const auto largest = std::max_element(layout.entries.begin(), layout.entries.end(), [](const auto& a, const auto& b) {
        return a.localEnd - a.localOffset < b.localEnd - b.localOffset;
    });
    const std::size_t record = layout.centralOf(largest->name);
    const std::size_t recordSize = 46 + LittleEndian::get(package, record + 28, 2) +
                                   LittleEndian::get(package, record + 30, 2) + LittleEndian::get(package, record + 32, 2);
    // Copying a real record keeps the other fields plausible. Its sizes are then set to zero, so
    // that the ghost asks for no more room than a bare local record.
    std::string ghost = package.substr(record, recordSize);
    put(ghost, 20, 0, 4);
    put(ghost, 24, 0, 4);
    // Points just behind the start of the largest entry's data: for the 12 letters of Tidewell.jar
    // that is 30 + 12 + 1 = 43 bytes after its local record begins.
    put(ghost, 42, largest->localOffset + 30 + largest->name.size() + 1, 4);
    // Byte 46 is the first of the name, so the ghost becomes Gidewell.jar and does not share a
    // name with a real entry.
    ghost[46] = 'G';
    std::string bytes = package.substr(0, layout.end) + ghost + package.substr(layout.end);
    put(bytes, record + 20, 0, 4);
    put(bytes, record + 24, 0, 4);
    // The ghost was inserted before the end record, which has moved by its length. The counts and
    // the directory's size have to follow, or the package would be refused for those.
    const std::size_t end = layout.end + ghost.size();
    add(bytes, end + 8, 2, 1);
    add(bytes, end + 10, 2, 1);
    add(bytes, end + 12, 4, static_cast<Poco::Int64>(ghost.size()));
    return bytes;
}

} // namespace

TEST_P(ZipStreamReaderWriters, EveryPieceSizeGivesEveryFileWholeAndTheDirectoryAgrees)
{
    const RealPackage package = GetParam().write();
    for (const std::size_t piece : PIECES) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        // readStream() also calls finish(), so each round checks the directory against the stream
        // as well as the content of the files.
        const Streamed streamed = readStream(package.bytes, piece);
        expectSameFiles(package.files, streamed.files);
        EXPECT_EQ(package.files.size(), streamed.entries.size());
        EXPECT_EQ(0u, streamed.entries.front().localOffset);
    }
}

TEST_P(ZipStreamReaderWriters, TakenUpAtAnyEntryBoundaryTheRestReadsAsInOnePass)
{
    const RealPackage package = GetParam().write();
    const Streamed whole = readStream(package.bytes, 7);
    ASSERT_EQ(whole.entries.size(), whole.boundaries.size()) << "one boundary after each entry";
    for (std::size_t done = 0; done <= whole.entries.size(); ++done) {
        SCOPED_TRACE(std::to_string(done) + " entries done");
        // With nothing done the stream starts at 0, and with everything done it starts at the
        // directory and no entry is left to read. Both ends of the range are part of the loop.
        const Poco::UInt64 start = done == 0 ? 0 : whole.entries[done - 1].localEnd;
        if (done > 0)
            EXPECT_EQ(whole.boundaries[done - 1], start);
        // The braces hold two iterators and so build a vector of the first done entries, as a
        // caller would have saved them before an interruption.
        const Streamed rest = readStream(package.bytes, 7, start, {whole.entries.begin(), whole.entries.begin() + done});
        // The resumed reader must list the entries done before and those it read itself, with the
        // same fields as one uninterrupted pass.
        EXPECT_EQ(described(whole.entries), described(rest.entries));
        ASSERT_EQ(whole.files.size() - done, rest.files.size());
        for (std::size_t i = 0; i < rest.files.size(); ++i) {
            EXPECT_EQ(whole.files[done + i].name, rest.files[i].name);
            EXPECT_TRUE(whole.files[done + i].content == rest.files[i].content) << rest.files[i].name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, ZipStreamReaderWriters, ::testing::ValuesIn(REAL_WRITERS),
                         [](const auto& info) { return info.param.name; });

TEST(ZipStreamReaderTest, EntriesOnlyAWholeFileDelimitsAreNotStreamable)
{
    std::string spoilt = infoZipPackage();
    // Bit 3 of the flags, value 8, says that a data descriptor follows the data. Stored bytes have
    // no end mark as deflate has, so with this flag a stream cannot tell where they stop.
    put(spoilt, Layout(spoilt).local(STORED) + 6, 8, 2);
    const std::vector<std::pair<std::string, std::string>> packages = {
        {"Info-ZIP storing to a pipe", runWriter("zip -q -X -0 -r - . | cat > ../out.zip", FILES)},
        {"Info-ZIP writing an empty file to a pipe", runWriter("zip -q -X - empty.txt | cat > ../out.zip", FILES)},
        {"a stored entry flagged for a data descriptor", spoilt},
    };
    for (const auto& [what, package] : packages) {
        for (const std::size_t piece : {std::size_t{1}, WHOLE}) {
            Collected collected;
            ZipStreamReader reader(collected, package.size());
            // This is an exception type of its own, so a caller can tell a package that needs to
            // be read another way from one that is damaged.
            EXPECT_THROW(feedAll(reader, package, piece), NotStreamableException) << what;
            EXPECT_FALSE(collected.open) << what << ": the entry is refused before it begins";
        }
    }
}

TEST(ZipStreamReaderTest, LocalRecordsThatDoNotMatchTheirDataAreRefusedAtTheEntry)
{
    // Offsets in a local record used below: flags 6, method 8, CRC 14, compressed size 18, size
    // 22, name length 26, extra length 28, and the name from 30. The lengths that must run past
    // the end are set in the last entry, where less data follows. A first record cut to 20 bytes
    // is merely incomplete, so that one case shows only at finish.
    expectRefused(infoZipPackage(), {
        {"a deflated entry's CRC", [](std::string& b, const Layout& l) { add(b, l.local(DEFLATED) + 14, 4, 1); }, Refused::WhileFeeding},
        {"a stored entry's CRC", [](std::string& b, const Layout& l) { add(b, l.local(STORED) + 14, 4, 1); }, Refused::WhileFeeding},
        {"a compressed size one short", [](std::string& b, const Layout& l) { add(b, l.local(DEFLATED) + 18, 4, -1); }, Refused::WhileFeeding},
        {"a compressed size one more", [](std::string& b, const Layout& l) { add(b, l.local(DEFLATED) + 18, 4, 1); }, Refused::WhileFeeding},
        {"a size one short", [](std::string& b, const Layout& l) { add(b, l.local(DEFLATED) + 22, 4, -1); }, Refused::WhileFeeding},
        {"a size one more", [](std::string& b, const Layout& l) { add(b, l.local(DEFLATED) + 22, 4, 1); }, Refused::WhileFeeding},
        {"a stored entry of two sizes", [](std::string& b, const Layout& l) { add(b, l.local(STORED) + 18, 4, 1); }, Refused::WhileFeeding},
        {"a stored entry one byte short", [](std::string& b, const Layout& l) { add(b, l.local(STORED) + 18, 4, -1); add(b, l.local(STORED) + 22, 4, -1); }, Refused::WhileFeeding},
        {"a damaged deflate stream", [](std::string& b, const Layout& l) { b.replace(l.local(DEFLATED) + 100, 8, "\xff\xff\xff\xff\xff\xff\xff\xff"); }, Refused::WhileFeeding},
        {"an encrypted entry", [](std::string& b, const Layout& l) { add(b, l.local(DEFLATED) + 6, 2, 1); }, Refused::WhileFeeding},
        {"a strongly encrypted entry", [](std::string& b, const Layout& l) { add(b, l.local(DEFLATED) + 6, 2, 0x41); }, Refused::WhileFeeding},
        {"bzip2", [](std::string& b, const Layout& l) { put(b, l.local(DEFLATED) + 8, 12, 2); }, Refused::WhileFeeding},
        {"LZMA", [](std::string& b, const Layout& l) { put(b, l.local(DEFLATED) + 8, 14, 2); }, Refused::WhileFeeding},
        {"AES", [](std::string& b, const Layout& l) { put(b, l.local(STORED) + 8, 99, 2); }, Refused::WhileFeeding},
        {"a name running past the end", [](std::string& b, const Layout& l) { put(b, l.local(l.entries.back().name) + 26, 0xffff, 2); }, Refused::WhileFeeding},
        {"an extra field running past the end", [](std::string& b, const Layout& l) { put(b, l.local(l.entries.back().name) + 28, 0xffff, 2); }, Refused::WhileFeeding},
        {"an extra field running past its record", [](std::string& b, const Layout& l) { put(b, l.local(STORED) + 30 + STORED.size() + 2, 0x7fff, 2); }, Refused::WhileFeeding},
        {"data running past the end", [](std::string& b, const Layout& l) { put(b, l.local(STORED) + 18, 0x7fffffff, 4); put(b, l.local(STORED) + 22, 0x7fffffff, 4); }, Refused::WhileFeeding},
        {"bytes before the first record", [](std::string& b, const Layout&) { b.insert(0, "MZ"); }, Refused::WhileFeeding},
        {"a record of no kind between entries", [](std::string& b, const Layout& l) { put(b, l.entries[1].localOffset, 0x04034b51, 4); }, Refused::WhileFeeding},
        {"the first record cut off", [](std::string& b, const Layout&) { b.resize(20); }, Refused::AtFinish},
    });
}

TEST(ZipStreamReaderTest, DataDescriptorsThatDoNotMatchTheirDataAreRefusedAtTheEntry)
{
    const std::string jar = jarPackage();
    const Layout jarLayout(jar);
    // descriptor() counts 16 bytes back from the entry's end, which is right only for a descriptor
    // with a signature and 4-byte sizes. This makes sure of it before the cases change the CRC at
    // 4 and the sizes at 8 and 12.
    ASSERT_EQ(std::string("PK\7\x08", 4), jar.substr(jarLayout.descriptor(DEFLATED), 4)) << "jar signs its descriptors";
    expectRefused(jar, {
        {"a CRC", [](std::string& b, const Layout& l) { add(b, l.descriptor(DEFLATED) + 4, 4, 1); }, Refused::WhileFeeding},
        {"a compressed size", [](std::string& b, const Layout& l) { add(b, l.descriptor(DEFLATED) + 8, 4, 1); }, Refused::WhileFeeding},
        {"a size", [](std::string& b, const Layout& l) { add(b, l.descriptor(DEFLATED) + 12, 4, -1); }, Refused::WhileFeeding},
        {"a signature", [](std::string& b, const Layout& l) { add(b, l.descriptor(DEFLATED), 4, 1); }, Refused::WhileFeeding},
        {"a descriptor cut off", [](std::string& b, const Layout& l) { b.resize(l.descriptor(DEFLATED) + 10); }, Refused::WhileFeeding},
    });

    // Without signatures, and with the 8-byte sizes of ZIP64.
    const std::string piped = runWriter("zip -q - - < help/index.html | cat > ../out.zip", FILES);
    // This descriptor takes 24 bytes: signature and CRC with 4 each, and two sizes with 8 each.
    const std::size_t descriptor = static_cast<std::size_t>(Layout(piped).entries[0].localEnd) - 24;
    ASSERT_EQ(std::string("PK\7\x08", 4), piped.substr(descriptor, 4));
    std::string unsigned_ = piped;
    unsigned_.erase(descriptor, 4);
    // Erasing four bytes moves the directory forward by four. Its offset stands at 16 in the
    // 22-byte end record, so 6 bytes before the end of the package, and must be lowered to match.
    add(unsigned_, unsigned_.size() - 6, 4, -4);
    // The unsigned package has to pass as it is, or the refusals below would prove nothing about
    // the fields they change.
    EXPECT_NO_THROW(readStream(unsigned_, 7)) << "a descriptor without its signature";
    // Without the signature the CRC is at 0, the compressed size at 4 and the size at 12. The
    // second case changes only the highest byte of the compressed size, which a comparison of the
    // lower 4 bytes would miss.
    expectRefused(unsigned_, {
        {"a ZIP64 CRC", [=](std::string& b, const Layout&) { add(b, descriptor, 4, 1); }, Refused::WhileFeeding},
        {"a ZIP64 compressed size", [=](std::string& b, const Layout&) { add(b, descriptor + 4 + 7, 1, 1); }, Refused::WhileFeeding},
        {"a ZIP64 size", [=](std::string& b, const Layout&) { add(b, descriptor + 12, 8, -1); }, Refused::WhileFeeding},
    });
}

TEST(ZipStreamReaderTest, ADirectoryThatDiffersFromWhatCameIsRefusedAtFinish)
{
    // Both kinds are needed: one has its CRC and sizes in the local records, the other in data
    // descriptors, and the directory must be compared with either.
    for (const std::string& package : {infoZipPackage(), jarPackage()}) {
        // The entries themselves stay good here, so all of them are handed on and the difference
        // comes out at finish. Offsets in a central record used below: flags 8, method 10, CRC 16,
        // compressed size 20, size 24, local offset 42, name 46.
        expectRefused(package, {
            {"another name", [](std::string& b, const Layout& l) { b[l.centralOf(DEFLATED) + 46] = 'H'; }, Refused::AtFinish},
            {"another offset", [](std::string& b, const Layout& l) { add(b, l.centralOf(l.entries.back().name) + 42, 4, 1); }, Refused::AtFinish},
            {"another CRC", [](std::string& b, const Layout& l) { add(b, l.centralOf(DEFLATED) + 16, 4, 1); }, Refused::AtFinish},
            {"another compressed size", [](std::string& b, const Layout& l) { add(b, l.centralOf(DEFLATED) + 20, 4, -1); }, Refused::AtFinish},
            {"another size", [](std::string& b, const Layout& l) { add(b, l.centralOf(DEFLATED) + 24, 4, 1); }, Refused::AtFinish},
            {"another method", [](std::string& b, const Layout& l) { put(b, l.centralOf(DEFLATED) + 10, 0, 2); }, Refused::AtFinish},
            {"another descriptor flag", [](std::string& b, const Layout& l) { add(b, l.centralOf(DEFLATED) + 8, 2, (LittleEndian::get(b, l.centralOf(DEFLATED) + 8, 2) & 8) ? -8 : 8); }, Refused::AtFinish},
            {"two names swapped", [](std::string& b, const Layout& l) {
                 // Both names have 9 characters, so they can change places without moving anything
                 // else. The set of names stays the same, and only the pairing of name and place
                 // is wrong.
                 const std::size_t a = l.centralOf("help/img/"), c = l.centralOf("notes.txt");
                 std::string first = b.substr(a + 46, 9), second = b.substr(c + 46, 9);
                 b.replace(a + 46, 9, second);
                 b.replace(c + 46, 9, first);
             }, Refused::AtFinish},
            {"a directory that starts elsewhere", [](std::string& b, const Layout& l) { add(b, l.end + 16, 4, -1); add(b, l.end + 12, 4, 1); }, Refused::AtFinish},
            {"bytes after the end record", [](std::string& b, const Layout&) { b += "x"; }, Refused::AtFinish},
            {"an end record cut off", [](std::string& b, const Layout&) { b.pop_back(); }, Refused::AtFinish},
        });
        // Adding or removing a record moves the end record, which the field changes above cannot
        // do, so the package is rebuilt for these two.
        EXPECT_EQ(refusedName(Refused::AtFinish), refusedName(refusal(withoutLastCentralRecord(package), 7))) << "one entry fewer";
        EXPECT_EQ(refusedName(Refused::AtFinish), refusedName(refusal(withACentralRecordMore(package), 7))) << "one entry more";
    }
    // Streamed with -fz, Info-ZIP leaves the directory's offset in the end
    // record at its ZIP64 mark and writes no ZIP64 end record.
    const std::string zip64Piped = runWriter("zip -q -X -fz - Tidewell.jar help/index.html | cat > ../out.zip", FILES);
    EXPECT_EQ(refusedName(Refused::AtFinish), refusedName(refusal(zip64Piped, 7))) << "Info-ZIP's ZIP64 to a pipe";
}

TEST(ZipStreamReaderTest, TheStreamIsHeldToItsDeclaredSize)
{
    const std::string package = infoZipPackage();
    const Layout layout(package);
    // Each size is smaller than what is then fed, so the reader must refuse as soon as bytes go
    // past it and not wait for finish(). The sizes end in the end record, at the directory, inside
    // a record's fixed part and before the first byte.
    const std::vector<std::pair<std::string, Poco::UInt64>> declared = {
        {"a byte less than it has", package.size() - 1},
        {"its entries' bytes only", layout.where.offset},
        {"a record's head only", 10},
        {"nothing", 0},
    };
    for (const auto& [what, size] : declared) {
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, WHOLE}) {
            Collected collected;
            EXPECT_EQ(refusedName(Refused::WhileFeeding), refusedName(refusal(package, piece, size, collected))) << what;
        }
    }
    // Cut off anywhere, the bytes that came do not pass for the package.
    const std::vector<std::size_t> cuts = {0, 4, 29, layout.local(DEFLATED) + 40, static_cast<std::size_t>(layout.entries[1].localOffset),
                                           static_cast<std::size_t>(layout.where.offset), static_cast<std::size_t>(layout.where.offset) + 3,
                                           layout.end, package.size() - 1};
    // The cuts fall after a signature, one byte short of a local record's 30, inside data, between
    // entries, at and in the directory, before the end record and before the last byte.
    for (const std::size_t cut : cuts) {
        Collected collected;
        ZipStreamReader reader(collected, package.size());
        // Must not throw: bytes that are good so far give no reason to refuse, and only finish()
        // can know that no more will come.
        feedAll(reader, package.substr(0, cut), 7);
        EXPECT_THROW(reader.finish(), Poco::DataFormatException) << "cut at " << cut;
    }
}

TEST(ZipStreamReaderTest, ADirectoryLongerThanAPackagesCanBeIsRefused)
{
    const std::string package = infoZipPackage();
    const Layout layout(package);
    const std::size_t directory = static_cast<std::size_t>(layout.where.offset);

    // Declared long: refused at the directory's first bytes, before any of
    // it is kept.
    {
        Collected collected;
        // The end records and the longest comment together fill far less than the extra 1 MiB, so
        // the declared size alone shows that the directory would be too long.
        ZipStreamReader reader(collected, directory + CentralDirectory::LONGEST_DIRECTORY + 1024 * 1024);
        EXPECT_THROW(feedAll(reader, package.substr(0, directory + 4), 1), Poco::DataFormatException);
    }
    // One byte longer than the longest, as its end record says.
    std::string bytes = package.substr(0, layout.end);
    // Pads the directory with zeros to one byte over the limit. The end record is put back behind
    // it and its size field, at 12, is told the new length, so that the limit is what this package
    // breaks.
    bytes.resize(directory + CentralDirectory::LONGEST_DIRECTORY + 1, '\0');
    bytes += package.substr(layout.end);
    put(bytes, bytes.size() - 22 + 12, CentralDirectory::LONGEST_DIRECTORY + 1, 4);
    Collected collected;
    // The excess of one byte could still belong to a comment while bytes are coming in. Only the
    // end record settles it, hence the refusal at finish.
    EXPECT_EQ(refusedName(Refused::AtFinish), refusedName(refusal(bytes, 64 * 1024, bytes.size(), collected)));
}

TEST(ZipStreamReaderTest, AnEntryHandsOnNoMoreThanItsLocalRecordSays)
{
    // A few bytes of deflate stream can stand for gigabytes: the record's
    // size bounds what reaches the drive, not only what passes at the end.
    std::string package = infoZipPackage();
    const Layout layout(package);
    // The local record now promises 1000 bytes, while the untouched deflate data still inflates to
    // 400000.
    put(package, layout.local(DEFLATED) + 22, 1000, 4);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, WHOLE}) {
        Collected collected;
        EXPECT_EQ(refusedName(Refused::WhileFeeding), refusedName(refusal(package, piece, package.size(), collected)));
        ASSERT_FALSE(collected.files.empty());
        // The entries before this one were read normally, and the refusal came inside the changed
        // entry.
        EXPECT_EQ(DEFLATED, collected.files.back().name);
        // A size checked only at the end would have let all 400000 bytes through to the listener
        // by now. The limit must hold even when a single feed() call has the input for far more.
        EXPECT_LE(collected.files.back().content.size(), 1000u) << "in pieces of " << piece;
    }
}

TEST(ZipStreamReaderTest, TakingUpAStreamNeedsTheEntriesThatEndWhereItStarts)
{
    const std::string package = infoZipPackage();
    const Streamed whole = readStream(package, WHOLE);
    // The test uses the third entry below, so fewer would mean reading past the end of the vector.
    ASSERT_GE(whole.entries.size(), 3u);
    const std::vector<StreamedEntry> two(whole.entries.begin(), whole.entries.begin() + 2);
    // The one start that fits these two entries. A list of entries done is accepted if it begins
    // at 0, has no gap and ends exactly at start; each case below breaks one of these or puts
    // start past the package.
    const Poco::UInt64 start = two.back().localEnd;
    Collected collected;

    EXPECT_THROW(ZipStreamReader(collected, package.size(), package.size() + 1), Poco::DataFormatException) << "past the end";
    EXPECT_THROW(ZipStreamReader(collected, package.size(), start), Poco::DataFormatException) << "none done";
    EXPECT_THROW(ZipStreamReader(collected, package.size(), whole.entries[2].localEnd, two), Poco::DataFormatException)
        << "an entry skipped";
    EXPECT_THROW(ZipStreamReader(collected, package.size(), start, {two[1], two[0]}), Poco::DataFormatException)
        << "out of order";
    std::vector<StreamedEntry> gap = two;
    // The first entry now ends one byte before the second begins, while the last still ends at
    // start. Checking only the last entry would let this through.
    gap[0].localEnd -= 1;
    EXPECT_THROW(ZipStreamReader(collected, package.size(), start, gap), Poco::DataFormatException) << "a gap";

    // What the entries done say is held to the directory like what came.
    const std::vector<std::function<void(StreamedEntry&)>> changes = {
        [](StreamedEntry& e) { e.name += "x"; },
        [](StreamedEntry& e) { e.crc ^= 1; },
        [](StreamedEntry& e) { e.uncompressedSize += 1; },
        [](StreamedEntry& e) { e.method = e.method == 0 ? 8 : 0; },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        std::vector<StreamedEntry> done = two;
        // The changes leave localOffset and localEnd alone, so the entries still join up and end
        // at start. What contradicts them is the directory, which also covers the entries this
        // reader never saw itself.
        changes[i](done[1]);
        EXPECT_THROW(readStream(package, 7, start, done), Poco::DataFormatException) << "change " << i;
    }
}

TEST(ZipStreamReaderTest, AStoredEntryPast4GiBFedInOnePieceIsReadWhole)
{
    // Lengths past what one zlib call takes: the entry's CRC must still
    // cover every byte. The zeros are pages the kernel never backs.
    const Poco::UInt64 size = (Poco::UInt64{1} << 32) + 1;
    const std::string name = "big.bin";
    std::string local;
    LittleEndian::put(local, 0x04034b50, 4);
    LittleEndian::put(local, 45, 2);
    LittleEndian::put(local, 0, 2);
    LittleEndian::put(local, 0, 2);
    LittleEndian::put(local, 0, 4);
    const uLong crc = crcOfZeros(size);
    LittleEndian::put(local, crc, 4);
    // Both 4-byte sizes hold the ZIP64 mark, which sends the reader to the extra field for the
    // real ones.
    LittleEndian::put(local, 0xffffffff, 4);
    LittleEndian::put(local, 0xffffffff, 4);
    LittleEndian::put(local, name.size(), 2);
    // The extra field's length: 2 bytes of kind, 2 of length, and two sizes of 8 bytes each.
    LittleEndian::put(local, 20, 2);
    local += name;
    LittleEndian::put(local, 1, 2);
    LittleEndian::put(local, 16, 2);
    LittleEndian::put(local, size, 8);
    LittleEndian::put(local, size, 8);

    std::string central;
    LittleEndian::put(central, 0x02014b50, 4);
    LittleEndian::put(central, 45, 2);
    // From the version needed to the extra length both kinds of record have the same 26 bytes, so
    // they are copied. The central one only has another version field in front and more fields
    // behind, which brings it to 46 bytes.
    central += local.substr(4, 26);
    LittleEndian::put(central, 0, 2); // comment
    LittleEndian::put(central, 0, 2); // disk
    LittleEndian::put(central, 0, 2);
    LittleEndian::put(central, 0, 4);
    LittleEndian::put(central, 0, 4); // local offset
    central += local.substr(30);
    const Poco::UInt64 directory = local.size() + size;
    std::string end;
    LittleEndian::put(end, 0x06064b50, 4);
    // The record's own length does not count its first 12 bytes, so 56 bytes are given as 44.
    LittleEndian::put(end, 44, 8);
    LittleEndian::put(end, 45, 2);
    LittleEndian::put(end, 45, 2);
    LittleEndian::put(end, 0, 4);
    LittleEndian::put(end, 0, 4);
    LittleEndian::put(end, 1, 8);
    LittleEndian::put(end, 1, 8);
    LittleEndian::put(end, central.size(), 8);
    LittleEndian::put(end, directory, 8);
    LittleEndian::put(end, 0x07064b50, 4);
    LittleEndian::put(end, 0, 4);
    // The locator points to the ZIP64 end record, which starts right after the directory.
    LittleEndian::put(end, directory + central.size(), 8);
    LittleEndian::put(end, 1, 4);
    LittleEndian::put(end, 0x06054b50, 4);
    LittleEndian::put(end, 0, 4);
    LittleEndian::put(end, 1, 2);
    LittleEndian::put(end, 1, 2);
    LittleEndian::put(end, central.size(), 4);
    // The directory starts past 4 GiB and does not fit here. The mark makes the reader take its
    // offset from the ZIP64 end record.
    LittleEndian::put(end, 0xffffffff, 4);
    LittleEndian::put(end, 0, 2);
    const std::string tail = central + end;

    const std::size_t total = static_cast<std::size_t>(directory) + tail.size();
    void* mapped = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(MAP_FAILED, mapped);
    char* bytes = static_cast<char*>(mapped);
    std::copy(local.begin(), local.end(), bytes);
    // Only the head and the tail are written. The data between them is never touched, as a fresh
    // anonymous mapping already reads as zeros.
    std::copy(tail.begin(), tail.end(), bytes + directory);

    CountedBytes counted;
    ZipStreamReader reader(counted, total);
    std::size_t at = 0;
    try {
        // feedAll() wants a std::string, which would have to fill more than 4 GiB of real memory,
        // so the mapping is fed directly.
        while (at < total)
            at += reader.feed(bytes + at, total - at);
        reader.finish();
    } catch (const Poco::Exception& e) {
        ADD_FAILURE() << e.displayText();
    }
    // Comes before the checks, since a failing ASSERT leaves the function at once.
    munmap(mapped, total);
    EXPECT_EQ(size, counted.count);
    ASSERT_EQ(1u, reader.entries().size());
    EXPECT_EQ(crc, reader.entries()[0].crc);
}

TEST(ZipStreamReaderTest, NoMoreEntriesAreKeptThanTheLongestDirectoryCanName)
{
    // Empty entries of long names, for a package declared as large as any:
    // each is kept until the directory comes, so their number is bounded.
    const std::string name(250, 'n');
    std::string entry;
    tw::zip::ZipRecords::appendLocalHeader(entry, tw::zip::ZipRecords::Entry{name});
    // One entry more than the directory could name. A record takes 46 + 250 = 296 bytes, so 16 MiB
    // have room for 56679 of them and the package gets 56680.
    const std::size_t named = CentralDirectory::LONGEST_DIRECTORY / (46 + name.size()) + 1;
    std::string package;
    for (std::size_t i = 0; i < named; ++i)
        package += entry;

    class Counted : public ZipStreamReader::Listener
    {
    public:
        void beginEntry(const StreamedEntry&) override {}
        void entryData(const char*, std::size_t) override {}
        void endEntry(const StreamedEntry&) override { ++count; }
        std::size_t count = 0;
    } counted;
    // A declared size of 1 TiB keeps the size check out of the way: the entries end long before
    // it, and their number has to be what is refused.
    ZipStreamReader reader(counted, Poco::UInt64{1} << 40);
    EXPECT_THROW(feedAll(reader, package, 64 * 1024), Poco::DataFormatException);
    // All entries that could still be named were completed, and the one too many never reached
    // endEntry().
    EXPECT_EQ(named - 1, counted.count);
}

TEST(ZipStreamReaderTest, TheLongestDirectoryPassesWithZip64RecordsAndTheLongestComment)
{
    // 256 records of 64 KiB each, their extra fields of no known kind: a
    // directory of exactly CentralDirectory::LONGEST_DIRECTORY bytes.
    namespace ZipRecords = tw::zip::ZipRecords;
    const std::size_t count = 256;
    const std::size_t record = CentralDirectory::LONGEST_DIRECTORY / count;
    std::string package;
    std::string directory;
    for (std::size_t i = 0; i < count; ++i) {
        ZipRecords::Entry entry;
        entry.name = "f" + std::to_string(1000 + i);
        // Taken before the local header is appended, so it is the offset at which that header will
        // start.
        entry.localOffset = package.size();
        ZipRecords::appendLocalHeader(package, entry);
        const std::size_t at = directory.size();
        ZipRecords::appendCentralRecord(directory, entry);
        // Fills the record up to exactly 64 KiB: with 46 fixed bytes and a 5-letter name such as
        // f1000, the extra field gets 65536 - 51 = 65485 bytes. Numbering from 1000 keeps all
        // names equally long.
        const std::size_t extra = record - (directory.size() - at);
        put(directory, at + 30, extra, 2);
        LittleEndian::put(directory, 0xcafe, 2);
        // The inner length leaves out the 4 bytes of kind and length, so that the block ends
        // exactly where the extra field does.
        LittleEndian::put(directory, extra - 4, 2);
        directory.append(extra - 4, '\0');
    }
    // Guards the arithmetic above: a directory even one byte shorter or longer would no longer
    // test the limit itself.
    ASSERT_EQ(CentralDirectory::LONGEST_DIRECTORY, directory.size());
    const Poco::UInt64 directoryOffset = package.size();
    package += directory;
    const Poco::UInt64 zip64End = package.size();
    LittleEndian::put(package, 0x06064b50, 4);
    LittleEndian::put(package, 44, 8);
    LittleEndian::put(package, 45, 2);
    LittleEndian::put(package, 45, 2);
    // One write of 8 bytes covers the two 4-byte disk numbers.
    LittleEndian::put(package, 0, 8);
    LittleEndian::put(package, count, 8);
    LittleEndian::put(package, count, 8);
    LittleEndian::put(package, directory.size(), 8);
    LittleEndian::put(package, directoryOffset, 8);
    LittleEndian::put(package, 0x07064b50, 4);
    LittleEndian::put(package, 0, 4);
    LittleEndian::put(package, zip64End, 8);
    LittleEndian::put(package, 1, 4);
    LittleEndian::put(package, 0x06054b50, 4);
    LittleEndian::put(package, 0, 4);
    LittleEndian::put(package, count, 2);
    LittleEndian::put(package, count, 2);
    LittleEndian::put(package, directory.size(), 4);
    // The offset would fit in 4 bytes here. The mark is set all the same, so that the reader has
    // to go through the ZIP64 records, and the end of the package is as long as it can get.
    LittleEndian::put(package, 0xffffffff, 4);
    LittleEndian::put(package, ZipRecords::LONGEST_COMMENT, 2);
    package.append(ZipRecords::LONGEST_COMMENT, 'c');

    Streamed streamed;
    // If reading throws, streamed stays empty and the count below fails too.
    EXPECT_NO_THROW(streamed = readStream(package, 64 * 1024));
    EXPECT_EQ(count, streamed.entries.size());
}

TEST(ZipStreamReaderTest, AnEntryPast4GiBWhoseDescriptorAloneHasEightByteSizesIsRead)
{
    // Java's ZipOutputStream gives a deflated entry no ZIP64 field in its
    // local record, and writes the sizes in its descriptor in 8 bytes once
    // either reaches 0xffffffff. Deflate blocks after a full flush stand
    // alone, so one piece of 64 MiB of zeros, repeated, makes 4 GiB.
    const Poco::UInt64 size = Poco::UInt64{1} << 32;
    const std::size_t piece = 64 * 1024 * 1024;
    std::string segment;
    {
        const std::string zeros(piece, '\0');
        z_stream stream{};
        // Negative window bits ask zlib for raw deflate data without a header and checksum of its
        // own, which is the form a zip entry holds.
        ASSERT_EQ(Z_OK, deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY));
        // Zeros shrink by about a thousand to one, so a buffer of 256 KiB holds the result with
        // room to spare. The check that avail_in is 0 confirms that all input went in.
        std::string out(piece / 256, '\0');
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        stream.avail_in = static_cast<uInt>(zeros.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        // A full flush ends on a byte boundary and forgets the earlier data, and both are needed
        // for copies to be joined as plain bytes. The stream is not ended here, so a good result
        // is Z_OK and not Z_STREAM_END.
        ASSERT_EQ(Z_OK, deflate(&stream, Z_FULL_FLUSH));
        ASSERT_EQ(0u, stream.avail_in);
        segment = out.substr(0, out.size() - stream.avail_out);
        deflateEnd(&stream);
    }
    std::string data;
    // Goes round 64 times, as 64 times 64 MiB make 4 GiB.
    for (Poco::UInt64 made = 0; made < size; made += piece)
        data += segment;
    // None of the repeated blocks is marked as the last, so without these two bytes inflate would
    // go on looking for more.
    data += std::string("\x03\x00", 2); // the last block: empty

    const std::string name = "Tidewell.iso";
    const uLong crc = crcOfZeros(size);
    std::string package;
    LittleEndian::put(package, 0x04034b50, 4);
    LittleEndian::put(package, 20, 2);
    LittleEndian::put(package, 8, 2);  // a data descriptor
    LittleEndian::put(package, 8, 2);  // deflated
    package.append(16, '\0'); // time, date, CRC and sizes
    LittleEndian::put(package, name.size(), 2);
    LittleEndian::put(package, 0, 2);
    package += name + data;
    LittleEndian::put(package, 0x08074b50, 4);
    LittleEndian::put(package, crc, 4);
    // The compressed data is only a few MiB, but both sizes take 8 bytes here once one of them
    // needs it. The reader gets no hint of this from the local record and has to find the width
    // from what it has counted.
    LittleEndian::put(package, data.size(), 8);
    LittleEndian::put(package, size, 8);
    const std::size_t directory = package.size();
    LittleEndian::put(package, 0x02014b50, 4);
    LittleEndian::put(package, 45, 2);
    LittleEndian::put(package, 45, 2);
    LittleEndian::put(package, 8, 2);
    LittleEndian::put(package, 8, 2);
    LittleEndian::put(package, 0, 4);
    LittleEndian::put(package, crc, 4);
    LittleEndian::put(package, data.size(), 4);
    // Only the size needs the ZIP64 mark. The extra field therefore carries that one value: 4
    // bytes of head and 8 of size, the 12 given as its length below.
    LittleEndian::put(package, 0xffffffff, 4);
    LittleEndian::put(package, name.size(), 2);
    LittleEndian::put(package, 12, 2);
    package.append(14, '\0'); // comment, disk, attributes, offset
    package += name;
    LittleEndian::put(package, 1, 2);
    LittleEndian::put(package, 8, 2);
    LittleEndian::put(package, size, 8);
    const std::size_t end = package.size();
    // The compressed package is small enough for 4-byte values, so an ordinary end record is
    // enough although the entry's size is past 32 bits.
    tw::zip::ZipRecords::appendEndRecord(package, 1, static_cast<Poco::UInt32>(end - directory),
                                         static_cast<Poco::UInt32>(directory));

    CountedBytes counted;
    ZipStreamReader reader(counted, package.size());
    try {
        feedAll(reader, package, 1024 * 1024);
        reader.finish();
    } catch (const Poco::Exception& e) {
        ADD_FAILURE() << e.displayText();
    }
    EXPECT_EQ(size, counted.count);
    ASSERT_EQ(1u, reader.entries().size());
    // The size is exactly 2^32, whose lower 32 bits are zero, so a value cut to 4 bytes anywhere
    // on the way would show up as 0.
    EXPECT_EQ(size, reader.entries()[0].uncompressedSize);
}
