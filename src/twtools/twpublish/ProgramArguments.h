#pragma once

#include <string>
#include <vector>

namespace tw::publish {

/// The program's arguments after its name, in UTF-8: on Windows read from
/// the wide command line, since the narrow argv holds them in the ANSI code
/// page and turns a name outside it into question marks.
std::vector<std::string> programArguments(int argc, char** argv);

} // namespace tw::publish
