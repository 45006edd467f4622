#pragma once

#include <string>
#include <vector>

namespace tw::test {

/// One entry of a zip archive; a name ending in "/" is a directory entry.
struct ZipEntry
{
    std::string name;
    std::string content;
};

/// Which independent program writes the archive.
enum class ZipWriter
{
    /// Python's zipfile (/usr/bin/python3): any name, also "../x".
    Python,
    /// The same with ZIP64 records wherever a field could take one, as an
    /// archive past 4 GiB has them.
    PythonZip64,
    /// Info-ZIP's zip command over a staged folder: only names a folder can hold.
    ZipCommand,
    /// The zip command writing to a pipe, as a streaming server would: each
    /// entry's sizes and CRC come after its data.
    ZipCommandStreamed,
};

/// The writer's name, for parameterised tests' names.
std::string zipWriterName(ZipWriter writer);

/// Writes a zip at path holding exactly these entries, deflated unless
/// stored is set. Throws std::runtime_error when the writer fails.
void writeZip(const std::string& path, const std::vector<ZipEntry>& entries, ZipWriter writer = ZipWriter::Python,
              bool stored = false);

/// The entries of a well-formed package: each file followed by its ".MD5"
/// side entry (32 lower-case hex digits and a line feed); directory entries
/// as they are.
std::vector<ZipEntry> withSideEntries(const std::vector<ZipEntry>& files);

/// The bytes of a stored zip in which the local record of the entry named
/// claims as its data every byte up to the central directory (the records
/// after it among them), with a CRC to match; the directory is left as it
/// was. A reader that goes by the local records takes the records after
/// it for part of its data. Throws std::runtime_error when zip holds no
/// such entry.
std::string swallowingTheRest(const std::string& zip, const std::string& entry);

/// MD5 of bytes in lower-case hex, for catalogue lines and side entries.
std::string md5Hex(const std::string& bytes);

/// SHA-256 of bytes in lower-case hex, for signed statements.
std::string sha256Hex(const std::string& bytes);

/// MD5 of a file's bytes in lower-case hex.
std::string md5OfFile(const std::string& path);

} // namespace tw::test
