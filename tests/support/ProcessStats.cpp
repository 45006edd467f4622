/*
 * Asks the system about the current process, through getrusage() and the name and value pairs of
 * /proc/self/io.
 */
#include "ProcessStats.h"

#include <fstream>
#include <string>

#include <sys/resource.h>

namespace tw::test {

long peakResidentKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

long long bytesRead()
{
    std::ifstream io("/proc/self/io");
    // If the file cannot be opened, the first read fails and the result is -1.
    for (std::string key; io >> key;) {
        long long value = 0;
        io >> value;
        if (key == "rchar:")
            return value;
    }
    return -1;
}

} // namespace tw::test
