// One catalogue line from the update folder: never trusted, never fatal.
#include "FuzzCheck.h"
#include "UpdateEntry.h"

#include <cstddef>
#include <cstdint>
#include <string>

using tw::fuzz::require;
using tw::updater::UpdateEntry;

namespace {

// A colon separates the fields of a line, so one left inside a field would shift every field after
// it when the entry is written out again. An empty field passes, and it has to be tested first
// because front() and back() are undefined on an empty string.
bool isTrimmedField(const std::string& field)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    return field.find(':') == std::string::npos &&
           (field.empty() || (!blank(field.front()) && !blank(field.back())));
}

} // namespace

// Builds the entry from the raw bytes, zero bytes and line feeds included. Input that the entry
// rejects ends the run quietly, so the requirements below bind only what isValid() accepts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string line(reinterpret_cast<const char*>(data), size);
    const UpdateEntry entry(line);
    if (!entry.isValid())
        return 0;

    for (const std::string& field : {entry.getPackageName(), entry.getPackageMd5(), entry.getFileName(),
                                     entry.getFileMd5(), entry.getDirectory()})
        require(isTrimmedField(field), "a valid entry holds trimmed fields without colons");

    // What a catalogue writer makes of the entry reads back as the same entry.
    const std::string written = entry.getPackageName() + ":" + entry.getPackageMd5() + ":" + entry.getFileName() +
                                ":" + entry.getFileMd5() + ":" + entry.getDirectory() + ":" +
                                std::to_string(entry.getSize()) + "::" + (entry.isFlagged() ? "true" : "false");
    // With fields a, b, c, d, e, size 5 and the flag set, the line reads "a:b:c:d:e:5::true"; the
    // seventh field is left empty.
    const UpdateEntry reread(written);
    require(reread.isValid(), "a written entry reads back");
    require(reread.getPackageName() == entry.getPackageName() && reread.getPackageMd5() == entry.getPackageMd5() &&
                reread.getFileName() == entry.getFileName() && reread.getFileMd5() == entry.getFileMd5() &&
                reread.getDirectory() == entry.getDirectory() && reread.getSize() == entry.getSize() &&
                reread.isFlagged() == entry.isFlagged(),
            "a written entry reads back unchanged");
    return 0;
}
