#pragma once

namespace tw::publish::ExitCode {

/// build: the folder was written; verify: the folder would repair a drive
/// completely; status: the drive needs no package.
constexpr int OK = 0;
/// build: the release was refused; verify: problems were found; status:
/// the drive needs packages.
constexpr int PROBLEMS = 1;
/// The command line was not understood.
constexpr int USAGE = 2;
/// The command could not do its work: a file could not be read or written,
/// or (status) the catalogue could not be had.
constexpr int FAILED = 3;

} // namespace tw::publish::ExitCode
