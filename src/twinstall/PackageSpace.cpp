#include "PackageSpace.h"

#include <algorithm>

namespace tw::updater {

PackageSpace PackageSpace::of(Poco::UInt64 downloadBytes, const ListedFiles* files)
{
    PackageSpace space;
    space.download = downloadBytes;
    if (!files) {
        space.unpacked = downloadBytes;
        return space;
    }
    for (const ListedFile& file : *files)
        space.unpacked += file.size;
    return space;
}

Poco::UInt64 PackageSpace::neededBefore(Poco::UInt64 keptBytes) const
{
    return download - std::min(keptBytes, download) + unpacked;
}

} // namespace tw::updater
