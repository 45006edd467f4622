/*
 * Turns a stream's failure into an exception and leaves the choice between flush and batch sync to
 * DurableFiles.
 */
#include "DriveSync.h"

#include "BufferedFileOutputStream.h"
#include "DurableFiles.h"

#include <Poco/Exception.h>

#include <utility>

namespace tw::util {

DriveSync::DriveSync(std::string drivePath) : drivePath(std::move(drivePath)) {}

void DriveSync::close(BufferedFileOutputStream& file, const std::string& path) const
{
    if (!DurableFiles::syncsInBatches())
        file.flushToDevice();
    file.close();
    // badbit stays set after a failed flush, so one check covers both steps.
    if (file.bad())
        throw Poco::WriteFileException("cannot write", path);
}

void DriveSync::sync() const
{
    DurableFiles::syncFileSystem(drivePath);
}

} // namespace tw::util
