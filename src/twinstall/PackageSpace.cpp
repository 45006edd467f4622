#include "PackageSpace.h"

#include <algorithm>
#include <limits>

namespace tw::updater {

PackageSpace PackageSpace::of(Poco::UInt64 downloadBytes, const ListedFiles* files)
{
    PackageSpace space;
    space.download = downloadBytes;
    if (!files) {
        space.unpacked = downloadBytes;
        return space;
    }
    space.unpacked = listedBytes(*files);
    return space;
}

Poco::UInt64 PackageSpace::listedBytes(const ListedFiles& files)
{
    Poco::UInt64 bytes = 0;
    for (const ListedFile& file : files)
        bytes = plus(bytes, file.size);
    return bytes;
}

Poco::UInt64 PackageSpace::plus(Poco::UInt64 a, Poco::UInt64 b)
{
    return a > std::numeric_limits<Poco::UInt64>::max() - b ? std::numeric_limits<Poco::UInt64>::max() : a + b;
}

Poco::UInt64 PackageSpace::neededBefore(Poco::UInt64 keptBytes) const
{
    return plus(download - std::min(keptBytes, download), unpacked);
}

} // namespace tw::updater
