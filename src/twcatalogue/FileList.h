#pragma once

#include <Poco/Types.h>

#include <memory>
#include <string>
#include <vector>

namespace tw::updater {

/// A file that a package installs, below the entry's directory.
struct ListedFile
{
    /// The path inside the package, folders separated by "/".
    std::string path;
    /// 32 lower-case hex digits.
    std::string md5;
    Poco::UInt64 size = 0;
    /// 64 lower-case hex digits; "" in a list of the first format, which
    /// carries none.
    std::string sha256;

    bool operator==(const ListedFile& other) const
    {
        return path == other.path && md5 == other.md5 && size == other.size && sha256 == other.sha256;
    }
};

using ListedFiles = std::vector<ListedFile>;

/// The file list published beside the catalogue: for every package, each
/// file it installs with its MD5 and size, and the MD5 and size of the
/// catalogue it was written for. The text is one line per record, each
/// ended by a line feed, fields separated by one blank, a path or name
/// last so that it may hold blanks:
///
///     twupdate.files 1
///     catalogue <md5> <size>
///     package <packageMd5> <packageName>
///     file <md5> <size> <path>
///     end <number of package and file lines>
///
/// The second format, "twupdate.files2", starts with "twupdate.files2 1"
/// and gives each file its SHA-256 too, so that a signature over the list
/// binds every file by a digest no one can find a twin for:
///
///     file <md5> <sha256> <size> <path>
///
/// An older tool asks only for "twupdate.files" and never meets it.
/// A list cut off anywhere lacks its end line or that line's line feed,
/// or counts other lines than it holds, and is refused as a whole.
class FileList
{
public:
    enum class Format
    {
        /// "twupdate.files 1": MD5 and size.
        Md5,
        /// "twupdate.files2 1": MD5, SHA-256 and size.
        Md5AndSha256,
    };

    struct Package
    {
        std::string name;
        std::string md5;
        std::shared_ptr<const ListedFiles> files;
    };

    /// In the second format every file must carry its SHA-256.
    FileList(std::string catalogueMd5, Poco::UInt64 catalogueSize, std::vector<Package> packages,
             Format format = Format::Md5);

    /// Parses a whole list of either format, told by its first line.
    /// Throws Poco::DataFormatException when the text is not a complete
    /// list of that format: another first line, a record that is
    /// malformed, an MD5 that is not 32 lower-case hex digits or a SHA-256
    /// not 64, a path that could leave the entry's directory, a package
    /// listed twice, a missing or wrong end line, anything after it.
    static FileList read(const std::string& text);

    /// The text of the list, which read() turns back into the same list.
    /// Throws Poco::InvalidArgumentException for a file without a SHA-256
    /// in the second format.
    std::string write() const;

    /// Whether the list was written for exactly this catalogue text.
    bool describes(const std::string& catalogueText) const;

    /// The files of the package with this name and MD5; null when the list
    /// does not name it.
    std::shared_ptr<const ListedFiles> filesOf(const std::string& packageName, const std::string& packageMd5) const;

    const std::string& getCatalogueMd5() const { return catalogueMd5; }
    Poco::UInt64 getCatalogueSize() const { return catalogueSize; }
    const std::vector<Package>& getPackages() const { return packages; }
    Format getFormat() const { return format; }

private:
    std::string catalogueMd5;
    Poco::UInt64 catalogueSize = 0;
    std::vector<Package> packages;
    Format format = Format::Md5;
};

} // namespace tw::updater
