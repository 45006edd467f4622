#include "ExclusivePort.h"

namespace tw::util {

// A bind without SO_REUSEADDR already keeps every other socket off the
// port here, whatever options the other socket sets.
void makePortExclusive(Poco::Net::Socket&) {}

} // namespace tw::util
