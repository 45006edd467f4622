/*
 * Launches a child program, collects its two output streams on background threads and reaps it
 * once. The constructor starts the child and then the two readers; waitForExit polls for the end
 * and joins the readers, while the destructor first kills a child that has not been reaped. Both
 * go by the ended flag. The readers write the output strings without a lock, so read those only
 * after waitForExit has returned true.
 */
#include "ToolRun.h"

#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>

#include <chrono>

#include <signal.h>
#include <sys/wait.h>

namespace tw::test {

struct ToolRun::Pipes
{
    Poco::Pipe out;
    Poco::Pipe err;
};

ToolRun::ToolRun(const std::string& program, const std::string& workingDir,
                 const std::map<std::string, std::string>& env, const std::vector<std::string>& args)
    : pipes(std::make_unique<Pipes>())
{
    Poco::Process::Env environment(env.begin(), env.end());
    Poco::ProcessHandle handle =
        Poco::Process::launch(program, args, workingDir, nullptr, &pipes->out, &pipes->err, environment);
    processId = handle.id();
    // Both streams are drained while the program runs, so it never blocks
    // on a full pipe however much it logs to the console.
    outReader = std::thread([this] {
        Poco::PipeInputStream stream(pipes->out);
        Poco::StreamCopier::copyToString(stream, outText);
    });
    errReader = std::thread([this] {
        Poco::PipeInputStream stream(pipes->err);
        Poco::StreamCopier::copyToString(stream, errText);
    });
}

ToolRun::~ToolRun()
{
    // After waitpid has reaped the child, the system may give its process id to another process,
    // so the kill is sent only while ended is false.
    if (!ended) {
        ::kill(processId, SIGKILL);
        int ignored = 0;
        ::waitpid(processId, &ignored, 0);
    }
    collectOutput();
}

bool ToolRun::waitForExit(int timeoutSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (!ended) {
        int raw = 0;
        if (::waitpid(processId, &raw, WNOHANG) == processId) {
            ended = true;
            // A normal exit keeps its own code; death by a signal becomes 128 plus the signal's
            // number, so SIGKILL (9) reads as 137.
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    collectOutput();
    return true;
}

void ToolRun::collectOutput()
{
    // The readers end when the program and its children have closed the pipes.
    if (outReader.joinable())
        outReader.join();
    if (errReader.joinable())
        errReader.join();
}

} // namespace tw::test
