#pragma once

#include "Report.h"
#include "UpdateFolder.h"

#include <string>

namespace tw::publish {

/// The status command: which packages a drive needs and why, decided by the
/// tool's own check of each entry (installed file missing or differing, an
/// installation that was cut off, an entry the tool refuses), without
/// changing anything on the drive.
class DriveStatus
{
public:
    explicit DriveStatus(Report& report);

    /// ExitCode::OK when the drive needs no package, ExitCode::PROBLEMS
    /// when it needs some. Throws Poco::FileNotFoundException when the
    /// drive is no folder and Poco::IOException when the catalogue cannot
    /// be had: then nothing can be told. Call it once per process: the tool's
    /// check takes the drive as its Tidewell directory for good.
    int show(const std::string& drive, UpdateFolder& folder);

private:
    Report& report;
};

} // namespace tw::publish
