#include "RunningTool.h"

#include "DurableFiles.h"

#include <Poco/Exception.h>
#include <Poco/UTF8String.h>

namespace tw::updater::RunningTool {

void setAside(const std::string& running, const std::string& aside)
{
    // Between this rename and the new copy's, the tool's place is empty: a
    // power cut there leaves the previous copy in aside and the new one in
    // its work folder. Windows allows no other way for a running program:
    // it can be renamed, never replaced.
    if (tw::util::DurableFiles::renameOver(running, aside) != tw::util::DurableFiles::Renamed::Done)
        throw Poco::FileException("cannot set the running tool aside", aside);
}

bool leavesPlaceFree()
{
    return true;
}

bool isSamePath(const std::string& a, const std::string& b)
{
    return Poco::UTF8::icompare(a, b) == 0;
}

} // namespace tw::updater::RunningTool
