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

    bool operator==(const ListedFile& other) const
    {
        return path == other.path && md5 == other.md5 && size == other.size;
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
/// A list cut off anywhere lacks its end line or that line's line feed,
/// or counts other lines than it holds, and is refused as a whole.
class FileList
{
public:
    struct Package
    {
        std::string name;
        std::string md5;
        std::shared_ptr<const ListedFiles> files;
    };

    FileList(std::string catalogueMd5, Poco::UInt64 catalogueSize, std::vector<Package> packages);

    /// Parses a whole list. Throws Poco::DataFormatException when the text
    /// is not a complete list of this format: another first line, a record
    /// that is malformed, a digest that is not 32 lower-case hex digits, a
    /// path that could leave the entry's directory, a package listed twice,
    /// a missing or wrong end line, anything after it.
    static FileList read(const std::string& text);

    /// The text of the list, which read() turns back into the same list.
    std::string write() const;

    /// Whether the list was written for exactly this catalogue text.
    bool describes(const std::string& catalogueText) const;

    /// The files of the package with this name and MD5; null when the list
    /// does not name it.
    std::shared_ptr<const ListedFiles> filesOf(const std::string& packageName, const std::string& packageMd5) const;

    const std::string& getCatalogueMd5() const { return catalogueMd5; }
    Poco::UInt64 getCatalogueSize() const { return catalogueSize; }
    const std::vector<Package>& getPackages() const { return packages; }

private:
    std::string catalogueMd5;
    Poco::UInt64 catalogueSize = 0;
    std::vector<Package> packages;
};

} // namespace tw::updater
