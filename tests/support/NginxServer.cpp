/*
 * Runs nginx as a child process on a generated configuration and reads its access log back as the
 * record of what clients asked for. start() picks a port, writes the configuration, launches the
 * child and polls until a connection succeeds; stop() ends the child and clears the process
 * handle, which is also what isRunning() looks at. The log queries all rest on answers(), which
 * first sends a barrier request so that earlier requests are in the log. nginx appends to that
 * log, so the queries also cover runs before a restart.
 */
#include "NginxServer.h"

#include "LoopbackPorts.h"
#include "TestFiles.h"

#include <Poco/File.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Path.h>
#include <Poco/Thread.h>

#include <limits>
#include <sstream>
#include <stdexcept>

#include <signal.h>
#include <sys/wait.h>

namespace tw::test {

namespace {

std::string nginxProgram()
{
    // /usr/sbin is not on every user's PATH.
    return Poco::File("/usr/sbin/nginx").exists() ? "/usr/sbin/nginx" : "nginx";
}

const int START_ATTEMPTS = 3;
const std::string BARRIER_URI = "/.nginx-fixture-barrier";
// That is 200 * 50 ms = 10 s of sleeping per attempt, plus the time the connection attempts
// themselves take.
const int READY_POLLS = 200; // of 50 ms each

} // namespace

// The parameters hide the members of the same name, so this->workDir is needed to get the absolute
// path. It is declared before the paths built from it and so is initialised first.
NginxServer::NginxServer(const std::string& workDir, const std::string& rootDir, const TestPki::Issued& certificate)
    : workDir(Poco::Path(workDir).makeDirectory().makeAbsolute().toString())
    , rootDir(Poco::Path(rootDir).makeDirectory().makeAbsolute().toString())
    , certificate(certificate)
    , configuration(this->workDir + "nginx.conf")
    , errorLog(this->workDir + "error.log")
    , accessLog(this->workDir + "access.log")
{
    // nginx makes client_body, proxy and the others itself, but not the folder above them.
    Poco::File(this->workDir + "temp").createDirectories();
}

NginxServer::~NginxServer()
{
    try {
        stop();
    } catch (...) {
    }
}

std::string NginxServer::origin() const
{
    return "https://127.0.0.1:" + std::to_string(listenPort);
}

void NginxServer::writeConfiguration()
{
    const std::string temp = workDir + "temp/";
    std::ostringstream conf;
    // Without daemon and master process, the launched process is the server itself, so its id is
    // the right one to poll, signal and wait for. In the listen line an IPv6 address needs
    // brackets to set it off from the port: "::1" and 8443 give "[::1]:8443".
    conf << "daemon off;\n"
            "master_process off;\n"
            "worker_processes 1;\n"
            "pid "
         << workDir << "nginx.pid;\n"
         << "error_log " << errorLog << " info;\n"
         << "events { worker_connections 64; }\n"
            "http {\n"
            "  default_type application/octet-stream;\n"
            "  log_format tw '$request_uri $status $body_bytes_sent \"$http_range\"';\n"
            "  access_log "
         << accessLog << " tw;\n"
         << "  client_body_temp_path " << temp << "client_body;\n"
         << "  proxy_temp_path " << temp << "proxy;\n"
         << "  fastcgi_temp_path " << temp << "fastcgi;\n"
         << "  uwsgi_temp_path " << temp << "uwsgi;\n"
         << "  scgi_temp_path " << temp << "scgi;\n"
         // Without lingering, a request is logged as soon as its answer is
         // out, so the access log can be read reliably (see awaitLog()).
         << "  lingering_close off;\n"
         << httpDirectives << "  server {\n"
            "    listen "
         << (listenAddress.find(':') == std::string::npos ? listenAddress : "[" + listenAddress + "]") << ":"
         << listenPort << " ssl;\n"
         << "    ssl_certificate " << certificate.certificateFile << ";\n"
         << "    ssl_certificate_key " << certificate.keyFile << ";\n"
         << "    root " << rootDir << ";\n";
    if (!limitRate.empty())
        conf << "    limit_rate " << limitRate << ";\n";
    conf << serverDirectives << "  }\n"
            "}\n";
    writeFile(configuration, conf.str());
}

bool NginxServer::launchAndWait()
{
    writeConfiguration();
    const Poco::Process::Args args{"-p", workDir, "-c", configuration, "-e", errorLog};
    process = std::make_unique<Poco::ProcessHandle>(Poco::Process::launch(nginxProgram(), args));
    for (int poll = 0; poll < READY_POLLS; ++poll) {
        if (LoopbackPorts::accepts(listenPort, listenAddress))
            return true;
        int status = 0;
        // An nginx that ended early, say because its port was taken, is reaped here; the handle is
        // then dropped so that stop() never signals an id that is no longer ours.
        if (::waitpid(process->id(), &status, WNOHANG) == process->id()) {
            process.reset();
            return false;
        }
        Poco::Thread::sleep(50);
    }
    // Still running but not accepting: ended here, so that the next attempt does not start a
    // second nginx beside it.
    stop();
    return false;
}

void NginxServer::start()
{
    if (isRunning())
        return;
    // Another process may take the probed port before nginx binds it.
    for (int attempt = 0; attempt < START_ATTEMPTS; ++attempt) {
        // A fixed port is tried again as it is; a free one is probed anew for each attempt.
        listenPort = fixedPort != 0 ? fixedPort : LoopbackPorts::freePort();
        if (launchAndWait())
            return;
    }
    throw std::runtime_error("nginx did not start: " + readFile(errorLog));
}

void NginxServer::stop()
{
    if (!process)
        return;
    ::kill(process->id(), SIGTERM);
    // Waiting reaps the child, and its port is closed by the time a following start() binds.
    process->wait();
    process.reset();
}

void NginxServer::awaitLog() const
{
    if (!isRunning())
        return;
    // nginx handles one event at a time: once it has answered this request,
    // it has finished, and logged, every request whose answer the client
    // had received before.
    Poco::Net::Context::Ptr context = new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, "", "", "",
                                                             Poco::Net::Context::VERIFY_NONE);
    Poco::Net::HTTPSClientSession session(listenAddress, listenPort, context);
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, BARRIER_URI, Poco::Net::HTTPMessage::HTTP_1_1);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& body = session.receiveResponse(response);
    // The status does not matter, only that the answer has come in full.
    body.ignore(std::numeric_limits<std::streamsize>::max());
}

std::vector<NginxServer::Answer> NginxServer::answers() const
{
    awaitLog();
    std::vector<Answer> answers;
    for (const std::string& line : readLines(accessLog)) {
        std::istringstream fields(line);
        Answer answer;
        // The line /a.zip 206 100 "bytes=0-99" gives uri /a.zip, status 206, bytes 100 and, with
        // the quotes cut off below, range bytes=0-99.
        fields >> answer.uri >> answer.status >> answer.bytes;
        std::string range;
        std::getline(fields >> std::ws, range);
        // nginx logs a missing header as "-", and quotes what it logs.
        if (range.size() >= 2)
            range = range.substr(1, range.size() - 2);
        answer.range = range == "-" ? "" : range;
        if (answer.uri != BARRIER_URI)
            answers.push_back(answer);
    }
    return answers;
}

std::vector<std::string> NginxServer::requestedUris() const
{
    std::vector<std::string> uris;
    for (const Answer& answer : answers())
        uris.push_back(answer.uri);
    return uris;
}

// Partial and repeated answers add up: 100 bytes and then 50 for the same URI give 150.
unsigned long long NginxServer::bytesSent(const std::string& uri) const
{
    unsigned long long bytes = 0;
    for (const Answer& answer : answers())
        bytes += answer.uri == uri ? answer.bytes : 0;
    return bytes;
}

// The comparison includes the query string: "/a?x=1" does not count for "/a".
int NginxServer::countRequests(const std::string& uri) const
{
    int count = 0;
    for (const std::string& requested : requestedUris())
        count += requested == uri ? 1 : 0;
    return count;
}

} // namespace tw::test
