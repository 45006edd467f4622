#pragma once

#include <string>

namespace tw::util::SideEntries {

/// What marks a side entry in a package: the file's name followed by this
/// suffix, in exactly this case. It lives here, beside the file utilities
/// that check unpacked files against their side entries, so that the
/// updater, the publishers' tool and the file utilities share one spelling.
inline const std::string SUFFIX = ".MD5";

/// Whether the name is a side entry's (names shorter than the suffix never are).
inline bool isSideEntry(const std::string& name)
{
    return name.size() >= SUFFIX.size() && name.compare(name.size() - SUFFIX.size(), SUFFIX.size(), SUFFIX) == 0;
}

/// The side entry's name of a file: the file's name followed by the suffix.
inline std::string sideEntryOf(const std::string& fileName)
{
    return fileName + SUFFIX;
}

/// The file a side entry describes; the name itself when it is no side entry.
inline std::string describedFile(const std::string& sideEntryName)
{
    return isSideEntry(sideEntryName) ? sideEntryName.substr(0, sideEntryName.size() - SUFFIX.size())
                                      : sideEntryName;
}

} // namespace tw::util::SideEntries
