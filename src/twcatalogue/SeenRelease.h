#pragma once

#include <Poco/Exception.h>
#include <Poco/Types.h>

#include <string>

namespace tw::updater {

/// A signed update folder whose release number is below one this drive has
/// already seen: an old release served again, holes and all.
POCO_DECLARE_EXCEPTION(, OlderReleaseException, Poco::DataException)

/// The highest release number of a signed update folder that the drive has
/// seen, kept in ".lib/twupdate.release" (a decimal number and a line
/// feed), so that a host cannot roll a drive back to an older release that
/// was signed too.
class SeenRelease
{
public:
    explicit SeenRelease(std::string libDir);

    /// Throws OlderReleaseException for a number below the highest seen.
    /// A higher one is recorded durably (written beside, synced, renamed
    /// over); a record that cannot be written (a read-only drive) is
    /// logged and lets the run go on.
    void admit(Poco::UInt64 release);

    /// The highest number recorded; 0 when none is, or the record is
    /// unreadable.
    Poco::UInt64 highest() const;

private:
    void record(Poco::UInt64 release) const;

    std::string path;
};

} // namespace tw::updater
