#include "CommandLine.h"

#include <Poco/Net/Net.h>

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // Windows needs Winsock started before the first socket (nothing to do
    // elsewhere); POCO's automatic start is left out by static linking.
    Poco::Net::initializeNetwork();
    const std::vector<std::string> args(argv + 1, argv + argc);
    return tw::publish::runTwPublish(args, std::cout, std::cerr);
}
