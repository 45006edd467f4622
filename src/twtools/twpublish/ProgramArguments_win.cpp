/*
 * Splits the wide command line into UTF-8 arguments, leaving out the program's name at index 0;
 * when the split fails, the result is an empty list.
 */
#include "ProgramArguments.h"

#include <Poco/UnicodeConverter.h>

#include <windows.h>

#include <shellapi.h>

namespace tw::publish {

std::vector<std::string> programArguments(int, char**)
{
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; wide != nullptr && i < count; ++i) {
        std::string utf8;
        Poco::UnicodeConverter::toUTF8(std::wstring(wide[i]), utf8);
        args.push_back(utf8);
    }
    LocalFree(wide);
    return args;
}

} // namespace tw::publish
