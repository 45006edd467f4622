/*
 * Launches the program with a pipe for each output stream, reads standard error on a second thread
 * and standard output on the calling one, and collects the exit code after both have ended.
 */
#include "ProcessRun.h"

#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>

#include <thread>

namespace tw::test {

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workingDir, const std::map<std::string, std::string>& env)
{
    Poco::Pipe outPipe;
    Poco::Pipe errPipe;
    Poco::Process::Env environment(env.begin(), env.end());
    Poco::ProcessHandle handle =
        Poco::Process::launch(program, args, workingDir, nullptr, &outPipe, &errPipe, environment);
    ProcessResult result;
    // Both pipes are drained at once so a chatty child never blocks on a full one.
    std::thread errReader([&] {
        Poco::PipeInputStream err(errPipe);
        Poco::StreamCopier::copyToString(err, result.err);
    });
    Poco::PipeInputStream out(outPipe);
    Poco::StreamCopier::copyToString(out, result.out);
    // The reader thread writes into result.err and uses local objects, so it has to finish before
    // the result is returned.
    errReader.join();
    result.exitCode = handle.wait();
    return result;
}

} // namespace tw::test
