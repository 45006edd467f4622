/*
 * Takes the arguments after the program's name as they come.
 */
#include "ProgramArguments.h"

namespace tw::publish {

std::vector<std::string> programArguments(int argc, char** argv)
{
    return std::vector<std::string>(argv + 1, argv + argc);
}

} // namespace tw::publish
