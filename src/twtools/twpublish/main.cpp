#include "CommandLine.h"
#include "ProgramArguments.h"

#include <Poco/Net/Net.h>

#include <iostream>

int main(int argc, char** argv)
{
    // Windows needs Winsock started before the first socket (nothing to do
    // elsewhere); POCO's automatic start is left out by static linking.
    Poco::Net::initializeNetwork();
    return tw::publish::runTwPublish(tw::publish::programArguments(argc, argv), std::cout, std::cerr);
}
