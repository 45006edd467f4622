#pragma once

#include <Poco/Process.h>

#include <memory>
#include <string>
#include <vector>

namespace tw::test {

/// A real HTTP proxy, Debian's tinyproxy, on 127.0.0.1 at a free port,
/// with its configuration and log inside workDir; the proxy of the tests
/// that a user's network puts between the tool and the update folder.
class TinyProxy
{
public:
    struct Settings
    {
        /// With a user name, the proxy asks for these Basic credentials
        /// (407 without them, 401 for wrong ones).
        std::string username;
        std::string password;
        /// The only port the proxy opens tunnels to; 0 for any. A tunnel to
        /// another is refused with 403.
        unsigned short onlyPort = 0;
    };

    /// Nothing runs until start().
    explicit TinyProxy(const std::string& workDir, Settings settings);
    explicit TinyProxy(const std::string& workDir) : TinyProxy(workDir, Settings()) {}
    ~TinyProxy();

    TinyProxy(const TinyProxy&) = delete;
    TinyProxy& operator=(const TinyProxy&) = delete;

    /// Starts tinyproxy and returns once it accepts connections. Throws
    /// std::runtime_error with its log when it does not.
    void start();
    void stop();

    unsigned short port() const { return listenPort; }
    /// "http://127.0.0.1:<port>", as https_proxy takes it.
    std::string url() const;

    /// The targets of the CONNECT requests the proxy got, in order
    /// ("127.0.0.1:47443").
    std::vector<std::string> connectTargets() const;

private:
    std::string workDir;
    Settings settings;
    std::string configuration;
    std::string log;
    unsigned short listenPort = 0;
    std::unique_ptr<Poco::ProcessHandle> process;
};

} // namespace tw::test
