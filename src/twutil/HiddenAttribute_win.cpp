#include "HiddenAttribute.h"

#include <Poco/Process.h>

namespace tw::util {

namespace {

/// Runs the system's "attrib" as a child process without a shell; the path
/// travels as one argument, so blanks and shell characters in it stay inert.
class AttribCommand : public HiddenAttribute
{
public:
    void setHidden(const std::string& absolutePath) override
    {
        const Poco::Process::Args args{"+H", absolutePath};
        Poco::ProcessHandle handle = Poco::Process::launch("attrib", args);
        // attrib's own exit code says nothing we could act on.
        handle.wait();
    }
};

} // namespace

HiddenAttribute& systemHiddenAttribute()
{
    static AttribCommand attrib;
    return attrib;
}

} // namespace tw::util
