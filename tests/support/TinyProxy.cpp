/*
 * Runs tinyproxy as a child process on a loopback port and reads back from its log which tunnels
 * were requested. start() writes the configuration, launches the child and polls the port, while
 * stop() and the destructor end it. A non-null process means a child that has not been reaped yet.
 */
#include "TinyProxy.h"

#include "LoopbackPorts.h"
#include "TestFiles.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Thread.h>

#include <sstream>
#include <stdexcept>

#include <signal.h>
#include <sys/wait.h>

namespace tw::test {

namespace {

const int START_ATTEMPTS = 3;
const int READY_POLLS = 200; // of 50 ms each
const std::string CONNECT_REQUEST = "CONNECT ";

} // namespace

TinyProxy::TinyProxy(const std::string& workDir, Settings settings)
    : workDir(Poco::Path(workDir).makeDirectory().makeAbsolute().toString())
    , settings(std::move(settings))
    , configuration(this->workDir + "tinyproxy.conf")
    , log(this->workDir + "tinyproxy.log")
{
    // this-> picks the normalised member, as the parameter of the same name may lack the trailing
    // separator.
    Poco::File(this->workDir).createDirectories();
}

TinyProxy::~TinyProxy()
{
    // An exception leaving a destructor would end the test program.
    try {
        stop();
    } catch (...) {
    }
}

std::string TinyProxy::url() const
{
    return "http://127.0.0.1:" + std::to_string(listenPort);
}

void TinyProxy::start()
{
    if (process)
        return;
    // Another process may take the probed port before tinyproxy binds it.
    for (int attempt = 0; attempt < START_ATTEMPTS; ++attempt) {
        listenPort = LoopbackPorts::freePort();
        std::ostringstream conf;
        conf << "Port " << listenPort << "\nListen 127.0.0.1\nTimeout 120\nMaxClients 32\n"
             << "LogFile \"" << log << "\"\nLogLevel Connect\n";
        if (!settings.username.empty())
            conf << "BasicAuth " << settings.username << " " << settings.password << "\n";
        if (settings.onlyPort != 0)
            conf << "ConnectPort " << settings.onlyPort << "\n";
        writeFile(configuration, conf.str());
        // -d: in the foreground, as a child of the test that ends with it.
        process = std::make_unique<Poco::ProcessHandle>(
            Poco::Process::launch("tinyproxy", Poco::Process::Args{"-d", "-c", configuration}));
        // Up to 200 polls of 50 ms give each attempt about 10 seconds.
        for (int poll = 0; poll < READY_POLLS; ++poll) {
            if (LoopbackPorts::accepts(listenPort))
                return;
            int status = 0;
            // With WNOHANG, waitpid returns 0 while the child runs and its id once it has exited.
            // That call also reaps it, so the handle is dropped here to keep stop() from
            // signalling an id the system may reuse.
            if (::waitpid(process->id(), &status, WNOHANG) == process->id()) {
                process.reset();
                break;
            }
            Poco::Thread::sleep(50);
        }
        // Ends a child that is alive but never accepted; after an early exit this does nothing.
        stop();
    }
    throw std::runtime_error("tinyproxy did not start: " + readFile(log));
}

void TinyProxy::stop()
{
    if (!process)
        return;
    ::kill(process->id(), SIGTERM);
    // Waiting reaps the child, so no zombie stays.
    process->wait();
    process.reset();
}

std::vector<std::string> TinyProxy::connectTargets() const
{
    // "CONNECT   Dec 18 08:19:01.023 [1734]: Request (file descriptor 5): CONNECT 127.0.0.1:48111 HTTP/1.1"
    std::vector<std::string> targets;
    for (const std::string& line : readLines(log)) {
        const std::size_t at = line.rfind("): " + CONNECT_REQUEST);
        if (at == std::string::npos)
            continue;
        const std::string rest = line.substr(at + 3 + CONNECT_REQUEST.size());
        targets.push_back(rest.substr(0, rest.find(' ')));
    }
    return targets;
}

} // namespace tw::test
