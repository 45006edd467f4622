#pragma once

#include "TestPki.h"

#include <Poco/Process.h>

#include <memory>
#include <string>
#include <vector>

namespace tw::test {

/// A real nginx serving a folder over HTTPS on 127.0.0.1 at a free port,
/// run as the current user with every path of its own inside workDir:
/// configuration, pid file, error log, access log and temporary folders.
/// The static host of the end-to-end tests.
class NginxServer
{
public:
    /// Serves rootDir with the given server certificate (issue it for
    /// "127.0.0.1"). Nothing runs until start().
    NginxServer(const std::string& workDir, const std::string& rootDir, const TestPki::Issued& certificate);

    /// Stops nginx if it runs.
    ~NginxServer();

    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    /// Bytes per second per connection, in nginx's notation ("64k"); empty
    /// for no limit. Takes effect at the next start().
    void setLimitRate(const std::string& rate) { limitRate = rate; }

    /// Directives added to the configuration's http block (a map) and to
    /// the server's block (max_ranges 0, a limit_rate by a variable). Take
    /// effect at the next start().
    void addDirectives(const std::string& http, const std::string& server)
    {
        httpDirectives += http;
        serverDirectives += server;
    }

    /// Listens on this port instead of a free one, for a client whose
    /// address is fixed when it is built (0: a free port). Takes effect at
    /// the next start().
    void setFixedPort(unsigned short port) { fixedPort = port; }

    /// Listens on this loopback address ("127.0.0.1" or "::1") instead of
    /// 127.0.0.1, for a host name whose other address serves nothing.
    /// Takes effect at the next start().
    void setListenAddress(const std::string& address) { listenAddress = address; }

    /// Starts nginx on a free port and returns once it accepts connections.
    /// Throws std::runtime_error with nginx's error log when it does not.
    void start();

    /// Stops nginx and waits for it to end. Does nothing when not running.
    void stop();

    bool isRunning() const { return process != nullptr; }
    unsigned short port() const { return listenPort; }

    /// "https://127.0.0.1:<port>".
    std::string origin() const;

    /// The access log: one line per request, "<request URI> <status> <body
    /// bytes sent> "<Range header>"", including the fixture's own
    /// "/.nginx-fixture-barrier".
    const std::string& accessLogPath() const { return accessLog; }

    /// One request as the access log tells it.
    struct Answer
    {
        std::string uri;
        int status = 0;
        unsigned long long bytes = 0;
        /// The request's Range header; empty without one.
        std::string range;
    };

    /// Every request answered so far but the fixture's own, in the order
    /// of the access log (waits until nginx has logged them).
    std::vector<Answer> answers() const;

    /// The request URIs of every request answered so far, in order.
    std::vector<std::string> requestedUris() const;

    /// How many requests for exactly this URI the access log holds.
    int countRequests(const std::string& uri) const;

    /// The body bytes sent for this URI in all.
    unsigned long long bytesSent(const std::string& uri) const;

private:
    void writeConfiguration();
    void awaitLog() const;
    bool launchAndWait();

    std::string workDir;
    std::string rootDir;
    TestPki::Issued certificate;
    std::string limitRate;
    std::string httpDirectives;
    std::string serverDirectives;
    std::string configuration;
    std::string errorLog;
    std::string accessLog;
    unsigned short fixedPort = 0;
    unsigned short listenPort = 0;
    std::string listenAddress = "127.0.0.1";
    std::unique_ptr<Poco::ProcessHandle> process;
};

} // namespace tw::test
