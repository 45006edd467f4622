// Linked into every test program of the Windows build: Winsock must be
// started before a test's first socket, and POCO's own start is left out by
// static linking.
#include <Poco/Net/Net.h>

namespace {

const bool winsockStarted = (Poco::Net::initializeNetwork(), true);

} // namespace
