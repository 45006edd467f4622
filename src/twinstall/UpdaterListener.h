#pragma once

#include <Poco/Types.h>

namespace tw::updater {

/// Codes of UpdaterListener::onUpdateError, one per stage at which an entry
/// can fail to end installed. They only go to the log; the user sees one
/// error text for all of them.
namespace UpdateError {
/// An error raised while installing an entry (backing up, clearing its work folder).
constexpr int INSTALLATION_FAILED = 0;
/// The package could not be downloaded or did not have its MD5.
constexpr int DOWNLOAD_FAILED = 1;
/// The package could not be unpacked, or a file did not match its side entry.
constexpr int UNPACK_FAILED = 2;
/// Moving the new files into place failed; the backup was put back.
constexpr int MOVE_FAILED = 3;
/// The update info could not be fetched; nothing was selected.
constexpr int UPDATE_INFO_UNAVAILABLE = 4;
/// Comparing the drive with the update info failed; nothing was downloaded.
constexpr int SELECTION_FAILED = 5;
/// An entry of the update info names a path that would leave its folder:
/// it is never installed, so the drive cannot be called repaired.
constexpr int ENTRY_REFUSED = 6;
/// The drive had no room to unpack a downloaded package: what the unpacking
/// wrote went again, and the download with it. (A package that was not
/// started for want of room is a DOWNLOAD_FAILED after onDriveFull.)
constexpr int DRIVE_FULL = 7;
} // namespace UpdateError

/// What a running update reports. Every call comes on the updater's worker
/// thread; the updater never owns its listener.
class UpdaterListener
{
public:
    /// Download progress of the whole run in percent; once per received
    /// chunk, not clamped.
    virtual void onUpdateProgress(int percent) = 0;

    /// The installation phase is over (also when entries failed); not sent
    /// when the run was cancelled before that phase or could not start it.
    virtual void onUpdateFinished() = 0;

    /// One entry did not end installed, or the run could not start; code is
    /// one of UpdateError.
    virtual void onUpdateError(int code) = 0;

    /// A package needs bytesLacking more free bytes than the drive has
    /// (0 when that cannot be told); its UpdateError follows. Nothing by
    /// default.
    virtual void onDriveFull(Poco::UInt64 bytesLacking) { (void)bytesLacking; }

    /// A request to the update folder failed in a way that another try may
    /// mend, which comes after about seconds; the next progress report
    /// means that bytes flow again. Nothing by default.
    virtual void onConnectionRetry(int seconds) { (void)seconds; }

    virtual ~UpdaterListener() = default;
};

} // namespace tw::updater
