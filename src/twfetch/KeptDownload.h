#pragma once

#include "RangeRequests.h"

#include <Poco/Types.h>

#include <optional>
#include <string>

namespace tw::updater {

/// A package download that stopped part-way (a dropped connection, a
/// cancel, a killed tool), kept beside the place of the package: the bytes
/// that arrived in "<package>.part", and what the host said of the file
/// they came from in "<package>.part-of". The next try, in this run or a
/// later one, asks only for the rest. The package's place itself only ever
/// holds a download that ended.
class KeptDownload
{
public:
    /// packagePath: where the whole package goes; packageSize: the most it
    /// may hold.
    KeptDownload(std::string packagePath, Poco::UInt64 packageSize);

    std::string partPath() const { return packagePath + ".part"; }

    /// The bytes kept, with the validators of the file they came from; 0
    /// when there are none, nothing tells which file they came from, or
    /// they are more than the package holds: those are no part of it.
    Poco::UInt64 keptBytes() const;
    Poco::UInt64 packageSize() const { return size; }
    /// Those of the file the kept bytes came from; empty when none are kept.
    Validators validators() const;

    /// Before the first byte of a new download: the part is emptied, and
    /// the validators written first, so that no kept byte is ever taken
    /// for part of another file. Without validators the part is not kept
    /// for a later try. Throws Poco::FileException.
    void startOver(const Validators& validators);

    /// The kept bytes are of no use: both files go. Never throws.
    void discard();

    /// The part is the whole package now: it takes the package's place,
    /// and the validators go. Throws Poco::FileException.
    void complete();

private:
    std::string validatorsPath() const { return packagePath + ".part-of"; }
    std::optional<Validators> readValidators() const;

    std::string packagePath;
    Poco::UInt64 size;
};

} // namespace tw::updater
