#pragma once

namespace tw::publish::ExitCode {

/// build: the folder was written; verify: the folder would repair a drive
/// completely; status: the drive needs no package; keygen: the key was
/// written.
constexpr int OK = 0;
/// build: the release was refused; verify: problems were found; status:
/// the drive needs packages.
constexpr int PROBLEMS = 1;
/// The command line was not understood.
constexpr int USAGE = 2;
/// The command could not do its work: a file could not be read or written
/// (keygen: the key file exists already), or (status) the catalogue could
/// not be had.
constexpr int FAILED = 3;

} // namespace tw::publish::ExitCode
