#include "HiddenAttribute.h"

#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>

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
        // attrib would otherwise write to the tool's own standard output,
        // whose one line belongs to the tool ("File Not Found" for a
        // script the drive does not have, say).
        Poco::Pipe said;
        Poco::ProcessHandle handle = Poco::Process::launch("attrib", args, nullptr, &said, &said);
        Poco::PipeInputStream stream(said);
        std::string ignored;
        Poco::StreamCopier::copyToString(stream, ignored);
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
