// The end of a package as the update folder serves it to a partial repair:
// its central directory, and an excerpt written from its records.
#include "CentralDirectory.h"
#include "FuzzCheck.h"
#include "PackageExcerpt.h"
#include "SideEntries.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

using tw::fuzz::require;
using tw::zip::CentralDirectory;
using tw::updater::ListedFiles;
using tw::updater::PackageExcerpt;

namespace {

/// Every file that has a side entry, at the size the directory gives: the
/// list that agrees with the directory, so the excerpt goes as far as it can.
ListedFiles filesWithSideEntries(const CentralDirectory& directory)
{
    ListedFiles files;
    for (const auto& entry : directory.entries()) {
        if (!tw::util::SideEntries::isSideEntry(entry.name) &&
            directory.find(tw::util::SideEntries::sideEntryOf(entry.name)))
            files.push_back({entry.name, "", entry.uncompressedSize});
    }
    return files;
}

void writeExcerpt(const std::string& file, const CentralDirectory& directory)
{
    const ListedFiles files = filesWithSideEntries(directory);
    if (files.empty())
        return;
    try {
        const PackageExcerpt excerpt(directory, files);
        PackageExcerpt::Writer writer(excerpt, "/dev/null");
        for (const auto& range : excerpt.ranges()) {
            require(range.first <= range.last && range.last < directory.location().offset,
                    "every range lies before the directory");
            writer.write(file.data() + range.first, static_cast<std::size_t>(range.size()));
        }
        writer.finish();
    } catch (const Poco::DataFormatException&) {
        // A record that is not what the directory says: fetched whole.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string file(reinterpret_cast<const char*>(data), size);
    const std::size_t tail = std::min<std::size_t>(CentralDirectory::TAIL_BYTES, size);
    try {
        const CentralDirectory::Location where = CentralDirectory::locate(file.substr(size - tail), size);
        require(where.offset <= size && where.size <= size - where.offset, "the directory lies in the file");
        const CentralDirectory directory =
            CentralDirectory::read(file.substr(static_cast<std::size_t>(where.offset), static_cast<std::size_t>(where.size)), where);
        for (const auto& entry : directory.entries()) {
            require(entry.localOffset < entry.localEnd && entry.localEnd <= where.offset,
                    "each record lies before the directory");
            require(directory.find(entry.name) != nullptr, "each entry is found by its name");
        }
        writeExcerpt(file, directory);
    } catch (const Poco::DataFormatException&) {
        // Not a directory the tool can use: the package is fetched whole.
    }
    return 0;
}
