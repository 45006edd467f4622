// The whole catalogue as the update folder serves it.
#include "FuzzCheck.h"
#include "UpdateInfo.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

using tw::fuzz::require;
using tw::updater::UpdateInfo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream in(text);
    const auto info = UpdateInfo::read(in);
    require(info != nullptr, "the reader always returns a list");

    // The added one counts a last line without a line feed: "a\nb" has one line feed and two
    // lines. Empty input counts as one line, which still allows zero entries.
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    const auto entries = info->entries();
    require(entries.size() <= lines, "at most one entry per line");
    for (const auto& entry : entries)
        require(entry && entry->isValid(), "only valid entries are kept");
    return 0;
}
