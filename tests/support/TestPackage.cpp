#include "TestPackage.h"

#include "ProcessRun.h"
#include "TempDir.h"
#include "TestFiles.h"

#include <Poco/Checksum.h>
#include <Poco/DigestEngine.h>
#include <Poco/File.h>
#include <Poco/MD5Engine.h>

#include <openssl/evp.h>

#include <cstdint>
#include <stdexcept>

namespace tw::test {

namespace {

void check(const ProcessResult& result, const std::string& what)
{
    if (result.exitCode != 0)
        throw std::runtime_error(what + " failed: " + result.err + result.out);
}

void writeWithPython(const std::string& path, const std::vector<ZipEntry>& entries, bool stored, bool zip64)
{
    TempDir sources;
    std::vector<std::string> args{std::string(TW_TEST_SUPPORT_DIR) + "/write_zip.py"};
    if (stored)
        args.push_back("--stored");
    if (zip64)
        args.push_back("--zip64");
    args.push_back(path);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Sources are named by index, so an entry's name in the archive never has to be a valid or
        // unique file name on disk.
        const std::string source = sources / std::to_string(i);
        writeFile(source, entries[i].content);
        args.push_back(entries[i].name);
        args.push_back(source);
    }
    check(runProcess("/usr/bin/python3", args), "python3 zipfile");
}

void writeWithZipCommand(const std::string& path, const std::vector<ZipEntry>& entries, bool stored, bool streamed)
{
    TempDir stage;
    // Without -r, zip stores just the names listed: a folder name gives its
    // folder entry, a file name no entry for the folders above it.
    std::vector<std::string> args{"-q", "-X"};
    if (stored)
        args.push_back("-0");
    args.push_back(streamed ? "-" : path);
    for (const ZipEntry& entry : entries) {
        // A trailing slash marks a folder, whose content is ignored. Names must not be empty,
        // since back() is undefined on an empty string.
        if (entry.name.back() == '/')
            Poco::File(stage / entry.name).createDirectories();
        else
            writeFile(stage / entry.name, entry.content);
        args.push_back(entry.name);
    }
    // Runs inside the stage folder so that the relative names resolve and are stored as given.
    // When streamed, "-" sends the archive to standard output, and the captured bytes become the
    // file.
    const ProcessResult result = runProcess("zip", args, stage.path());
    check(result, "zip");
    if (streamed)
        writeFile(path, result.out);
}

} // namespace

std::string zipWriterName(ZipWriter writer)
{
    switch (writer) {
    case ZipWriter::Python:
        return "Python";
    case ZipWriter::PythonZip64:
        return "PythonZip64";
    case ZipWriter::ZipCommand:
        return "ZipCommand";
    case ZipWriter::ZipCommandStreamed:
        return "ZipCommandStreamed";
    }
    return "Unknown";
}

void writeZip(const std::string& path, const std::vector<ZipEntry>& entries, ZipWriter writer, bool stored)
{
    // The zip command adds to an archive that already exists, so old entries would survive without
    // this removal.
    if (Poco::File(path).exists())
        Poco::File(path).remove();
    if (writer == ZipWriter::Python || writer == ZipWriter::PythonZip64)
        writeWithPython(path, entries, stored, writer == ZipWriter::PythonZip64);
    else
        writeWithZipCommand(path, entries, stored, writer == ZipWriter::ZipCommandStreamed);
}

// Each file is followed by its checksum entry, and folders get none: "a/" and "a/b.txt" become
// "a/", "a/b.txt" and "a/b.txt.MD5".
std::vector<ZipEntry> withSideEntries(const std::vector<ZipEntry>& files)
{
    std::vector<ZipEntry> entries;
    for (const ZipEntry& file : files) {
        entries.push_back(file);
        if (file.name.back() != '/')
            entries.push_back({file.name + ".MD5", md5Hex(file.content) + "\n"});
    }
    return entries;
}

std::string md5Hex(const std::string& bytes)
{
    Poco::MD5Engine md5;
    md5.update(bytes);
    return Poco::DigestEngine::digestToHex(md5.digest());
}

std::string sha256Hex(const std::string& bytes)
{
    // OpenSSL's one-shot digest, not the tool's streaming class, so the
    // tests' digest does not share its faults (the Windows build's POCO
    // has no SHA-2 engine).
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    // The buffer has room for the largest digest; only the first length bytes, 32 for SHA-256, are
    // filled and converted.
    return Poco::DigestEngine::digestToHex(Poco::DigestEngine::Digest(digest, digest + length));
}

std::string md5OfFile(const std::string& path)
{
    // An unreadable file gives the MD5 of empty content rather than an error, because readFile()
    // returns "" for it.
    return md5Hex(readFile(path));
}

std::string swallowingTheRest(const std::string& zip, const std::string& entry)
{
    const auto number = [&zip](std::size_t at, int size) {
        std::uint64_t value = 0;
        for (int i = size - 1; i >= 0; --i)
            value = value << 8 | static_cast<unsigned char>(zip.at(at + static_cast<std::size_t>(i)));
        return value;
    };
    const std::size_t end = zip.rfind(std::string("PK\5\6", 4));
    if (end == std::string::npos)
        throw std::runtime_error("no end record");
    const auto directory = static_cast<std::size_t>(number(end + 16, 4));
    const std::string local("PK\3\4", 4);
    for (std::size_t at = zip.find(local); at < directory; at = zip.find(local, at + 1)) {
        if (number(at + 26, 2) != entry.size() || zip.compare(at + 30, entry.size(), entry) != 0)
            continue;
        const std::size_t data = at + 30 + entry.size() + static_cast<std::size_t>(number(at + 28, 2));
        Poco::Checksum crc(Poco::Checksum::TYPE_CRC32);
        crc.update(zip.data() + data, static_cast<unsigned>(directory - data));
        std::string swallowing = zip;
        for (const auto& [field, value] : {std::pair<std::size_t, std::uint64_t>{14, crc.checksum()},
                                           {18, directory - data},
                                           {22, directory - data}}) {
            for (std::size_t i = 0; i < 4; ++i)
                swallowing[at + field + i] = static_cast<char>(value >> (8 * i) & 0xff);
        }
        return swallowing;
    }
    throw std::runtime_error("no local record of " + entry);
}

} // namespace tw::test
