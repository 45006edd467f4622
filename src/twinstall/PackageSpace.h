#pragma once

#include "FileList.h"

#include <Poco/Types.h>

namespace tw::updater {

/// What a package takes on the drive on its way to its folders: the bytes
/// its download writes into ".tmp/<md5>/", and those its unpacking writes
/// into ".tmp/<md5>/unpack". The moves into place and the backup are
/// renames and take nothing more.
struct PackageSpace
{
    /// The bytes of the whole package or of the excerpt fetched in its place.
    Poco::UInt64 download = 0;
    /// The bytes of the files it unpacks.
    Poco::UInt64 unpacked = 0;

    /// A download of downloadBytes whose files are these, as the file list
    /// gives them; without a list (null), a zip unpacks to at least its own
    /// size, which is all that can be told before it comes.
    static PackageSpace of(Poco::UInt64 downloadBytes, const ListedFiles* files);

    /// The free bytes the package needs before its download starts, when
    /// keptBytes of the download are on the drive already (a part that is
    /// continued, or the whole package). The download stays beside what it
    /// unpacks until the installation is through, so both must fit.
    Poco::UInt64 neededBefore(Poco::UInt64 keptBytes) const;

    /// The bytes of the files as the file list gives them.
    static Poco::UInt64 listedBytes(const ListedFiles& files);

    /// a + b, or the largest number where that does not fit: the sizes
    /// come from the host, and a sum that wraps would say that a package
    /// needs almost nothing.
    static Poco::UInt64 plus(Poco::UInt64 a, Poco::UInt64 b);
};

} // namespace tw::updater
