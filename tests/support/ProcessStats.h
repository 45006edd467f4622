#pragma once

namespace tw::test {

/// The most memory this process has held so far, in KiB.
long peakResidentKilobytes();

/// Bytes this process has read so far, from any file or socket, on any
/// thread (rchar of /proc/self/io); -1 when the system does not tell.
long long bytesRead();

} // namespace tw::test
