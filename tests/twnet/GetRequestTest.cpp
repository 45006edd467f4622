/*
 * Exercises sendGetRequest against servers on the loopback interface: what the request looks like,
 * which certificates are refused, how the proxy variables route it and how a silent peer ends the
 * wait. Typically a recording site sits behind a server with a certificate from a test authority;
 * the test sends a request, reads the answer from the returned session and then looks at what the
 * site saw. Refusals surface as exceptions from sendGetRequest itself, before a request reaches
 * the site. Trusted authorities, proxy variables and time-outs hold for the whole process, so a
 * test sets them before it sends.
 */
#include "ClientTls.h"
#include "Downloader.h"
#include "GetRequest.h"
#include "LocalHttpServer.h"
#include "ProcessStats.h"
#include "ProxyTunnel.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TestPki.h"
#include "TinyProxy.h"
#include "TransientRetry.h"
#include "WholeBody.h"

#include <Poco/DigestStream.h>
#include <Poco/Event.h>
#include <Poco/MD5Engine.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <thread>


using tw::test::LocalHttpServer;
using tw::test::peakResidentKilobytes;
using tw::test::TestPki;
using tw::test::TinyProxy;
using tw::util::sendGetRequest;

namespace {

// A copy of the parts of a request that the tests compare, since the server's request object does
// not outlive its handler.
struct SeenRequest
{
    std::string method;
    std::string target;
    std::string version;
    std::set<std::string> headerNames;
    std::string host;
};

/// Answers every request with a short body and remembers what came in.
class RecordingSite
{
public:
    // The returned handler keeps a pointer to this site, so the site must outlive each server that
    // uses it. As a member of the fixture it does, for the servers are locals of the tests.
    LocalHttpServer::Handler handler()
    {
        return [this](Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
            SeenRequest seen{request.getMethod(), request.getURI(), request.getVersion(), {}, request.getHost()};
            for (const auto& header : request)
                seen.headerNames.insert(header.first);
            {
                // Handlers run on the server's threads while the test reads from its own. The
                // request is stored before the answer goes out, so a client that has its answer
                // will find the request in seen(). The lock ends before the sending, so a slow
                // client holds up nobody else.
                std::lock_guard<std::mutex> lock(mutex);
                requests.push_back(seen);
            }
            response.setContentLength(5);
            response.send() << "hello";
        };
    }

    // Returns a copy made under the lock, so the caller can walk through it while handlers go on
    // adding.
    std::vector<SeenRequest> seen()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }

private:
    std::mutex mutex;
    std::vector<SeenRequest> requests;
};

// The body stream belongs to the session, so the session has to live until the copy is done. A
// temporary passed in by a caller does: it lasts to the end of the full expression.
std::string receiveBody(Poco::Net::HTTPClientSession& session)
{
    Poco::Net::HTTPResponse response;
    std::istream& body = session.receiveResponse(response);
    std::string text;
    Poco::StreamCopier::copyToString(body, text);
    return text;
}

class GetRequestTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set anew for each test, which undoes what an earlier one put there, such as the empty
        // list or the text that is no certificate.
        tw::util::ClientTls::overrideTrustedAuthorities(pki.authorityPem());
        // The proxy is the test's to choose, whatever the developer's is.
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"})
            unsetenv(name);
    }

    tw::test::TempDir folder;
    // Declared after the folder it lives in, so that the folder exists when the authority is
    // created and is removed after it.
    TestPki pki{folder / "pki"};
    RecordingSite site;
};

/// openssl's own test server with no certificate at all, offering only
/// suites without authentication over TLS 1.2, at the lowest security level.
class AnonymousServer
{
public:
    AnonymousServer()
    {
        // Binding to port 0 lets the system pick a free port. The probe then gives it up, because
        // s_server has to be told a number and has to bind it itself.
        Poco::Net::ServerSocket probe(Poco::Net::SocketAddress("127.0.0.1", 0));
        port = probe.address().port();
        probe.close();
        // With -www s_server answers a request with a status page, so a client that accepted the
        // anonymous suite would get a reply and the test would see no exception.
        const Poco::Process::Args args = {"s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-nocert",
                                          "-cipher", "aNULL:@SECLEVEL=0", "-tls1_2", "-www", "-quiet"};
        handle.emplace(Poco::Process::launch("openssl", args));
        waitUntilListening();
    }

    // The wait after the kill collects the child process, which would otherwise stay behind as a
    // zombie.
    ~AnonymousServer()
    {
        Poco::Process::kill(*handle);
        handle->wait();
    }

    AnonymousServer(const AnonymousServer&) = delete;
    AnonymousServer& operator=(const AnonymousServer&) = delete;

    std::string origin() const { return "https://127.0.0.1:" + std::to_string(port); }

private:
    // The launch returns before openssl listens, so this tries to connect every 50 ms for up to 20
    // seconds. The steady clock keeps the deadline right if the system time is changed meanwhile.
    void waitUntilListening() const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            try {
                // An unnamed socket that closes again at once; that the connection succeeded is
                // all that counts.
                Poco::Net::StreamSocket(Poco::Net::SocketAddress("127.0.0.1", port));
                return;
            } catch (const Poco::Exception&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        throw std::runtime_error("openssl s_server did not start");
    }

    unsigned short port = 0;
    std::optional<Poco::ProcessHandle> handle;
};

/// A TLS server that lets a new connection wait before it starts its side
/// of the handshake, then reads one request and answers "hello".
class SlowHandshakeServer
{
public:
    // Members are initialised in the order of their declaration, not of this list. The thread is
    // declared last, so the socket, the context and the flag it uses exist before it starts.
    SlowHandshakeServer(const TestPki::Issued& certificate, std::chrono::milliseconds delay)
        : listening(Poco::Net::SocketAddress("127.0.0.1", 0)),
          context(new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, certificate.keyFile,
                                         certificate.certificateFile, "", Poco::Net::Context::VERIFY_NONE)),
          serving([this, delay] { serve(delay); })
    {
    }

    ~SlowHandshakeServer()
    {
        listening.close();
        // The thread uses the members of this object, so it has to end before they are destroyed.
        serving.join();
    }

    SlowHandshakeServer(const SlowHandshakeServer&) = delete;
    SlowHandshakeServer& operator=(const SlowHandshakeServer&) = delete;

    std::string origin() const { return "https://127.0.0.1:" + std::to_string(listening.address().port()); }
    // True once bytes of a request came through the finished handshake. A client that turns away
    // at the certificate leaves it false.
    bool answered() const { return requestRead; }

private:
    void serve(std::chrono::milliseconds delay)
    {
        try {
            Poco::Net::StreamSocket connection = listening.acceptConnection();
            // The TCP connection already stands here, so the client has sent its opening message
            // and spends this time waiting inside the handshake.
            std::this_thread::sleep_for(delay);
            // The context was made for server use, so attaching takes the server's side of the
            // handshake.
            Poco::Net::SecureStreamSocket tls = Poco::Net::SecureStreamSocket::attach(connection, context);
            tls.setReceiveTimeout(Poco::Timespan(10, 0));
            char request[4096];
            // Zero means that the client closed the connection without asking anything. A single
            // read is enough for the short GET that these tests send.
            if (tls.receiveBytes(request, sizeof(request)) > 0) {
                requestRead = true;
                const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
                tls.sendBytes(answer.data(), static_cast<int>(answer.size()));
            }
        } catch (const Poco::Exception&) {
            // The client went away: what the test checks.
        }
    }

    Poco::Net::ServerSocket listening;
    Poco::Net::Context::Ptr context;
    // Written by the serving thread and read by the test, hence atomic.
    std::atomic<bool> requestRead{false};
    std::thread serving;
};

} // namespace

TEST_F(GetRequestTest, TrustedServerAnswersAPathOnlyRequest)
{
    LocalHttpServer server(site.handler(), pki.issueServerCertificate("server", {"127.0.0.1"}));

    // The query and the fragment are there to be dropped: the target expected below is the bare
    // path.
    auto session = sendGetRequest(Poco::URI(server.origin() + "/00-updates/package.zip?x=1#part"));
    EXPECT_EQ("hello", receiveBody(*session));

    const auto requests = site.seen();
    // An ASSERT, because the lines below index the first element.
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("GET", requests[0].method);
    EXPECT_EQ("/00-updates/package.zip", requests[0].target);
    EXPECT_EQ("HTTP/1.1", requests[0].version);
    EXPECT_EQ("127.0.0.1", requests[0].host) << "the Host header names no port";
    for (const std::string& name : requests[0].headerNames)
        EXPECT_TRUE(name == "Host" || name == "Connection") << "unexpected header " << name;
}

TEST_F(GetRequestTest, NamesWithBlanksAreSentEncoded)
{
    LocalHttpServer server(site.handler(), pki.issueServerCertificate("server", {"127.0.0.1"}));
    // The blank goes in unencoded and has to arrive as %20, since a raw one would split the
    // request line.
    auto session = sendGetRequest(Poco::URI(server.origin() + "/00-updates/Tidewell app.zip"));
    receiveBody(*session);
    EXPECT_EQ("/00-updates/Tidewell%20app.zip", site.seen().at(0).target);
}

TEST_F(GetRequestTest, PlainHttpGoesToTheExplicitPort)
{
    // Without a certificate the server speaks plain HTTP. Its port is not the default one, and
    // still the Host header is expected without it.
    LocalHttpServer server(site.handler());
    auto session = sendGetRequest(Poco::URI("http://127.0.0.1:" + std::to_string(server.port()) + "/a/b.info"));
    EXPECT_EQ("hello", receiveBody(*session));
    EXPECT_EQ("/a/b.info", site.seen().at(0).target);
    EXPECT_EQ("127.0.0.1", site.seen().at(0).host);
}

TEST_F(GetRequestTest, CertificateFromAnUntrustedAuthorityIsRejected)
{
    // The certificate names the right host, so the issuer is the one thing wrong with it.
    TestPki stranger(folder / "stranger", "Somebody Else");
    LocalHttpServer server(site.handler(), stranger.issueServerCertificate("server", {"127.0.0.1"}));

    EXPECT_THROW(sendGetRequest(Poco::URI(server.origin() + "/twupdate.info")), Poco::Net::SSLException);
    EXPECT_TRUE(site.seen().empty());
}

TEST_F(GetRequestTest, CertificateForAnotherHostIsRejected)
{
    // The mirror image of the test above: the issuer is trusted and the names are wrong.
    LocalHttpServer server(site.handler(), pki.issueServerCertificate("server", {"updates.example", "10.1.2.3"}));

    EXPECT_THROW(sendGetRequest(Poco::URI(server.origin() + "/twupdate.info")), Poco::Net::SSLException);
    // An empty list shows that the check came before the request, so nothing about it was
    // disclosed to the wrong host.
    EXPECT_TRUE(site.seen().empty());
}

TEST_F(GetRequestTest, TheSystemAuthoritiesDoNotKnowTheTestAuthority)
{
    // Back to what a build without embedded authorities trusts.
    tw::util::ClientTls::overrideTrustedAuthorities("");
    // The same kind of certificate passes in the tests that trust the test authority, so the
    // refusal here is due to the list of authorities alone.
    LocalHttpServer server(site.handler(), pki.issueServerCertificate("server", {"127.0.0.1"}));

    EXPECT_THROW(sendGetRequest(Poco::URI(server.origin() + "/twupdate.info")), Poco::Net::SSLException);
}

TEST_F(GetRequestTest, TrustedTextWithoutCertificateIsAnError)
{
    tw::util::ClientTls::overrideTrustedAuthorities("not a certificate");
    // The error comes up while the context is built, so no server is needed to see it.
    EXPECT_THROW(tw::util::ClientTls::createContext(), Poco::Net::SSLException);
}

TEST_F(GetRequestTest, AServerWithoutACertificateIsRefusedEvenWhereTheSystemWouldAllowIt)
{
    // The system's OpenSSL at its lowest level allows anonymous suites;
    // this process loads that setting on its first use of TLS, below.
    tw::test::writeFile(folder / "level0.cnf", "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\n"
                                               "system_default = level0\n[level0]\nCipherString = ALL:@SECLEVEL=0\n");
    // Set before the server is launched, so that the openssl process inherits it as well.
    ASSERT_EQ(0, setenv("OPENSSL_CONF", (folder / "level0.cnf").c_str(), 1));
    AnonymousServer server;

    EXPECT_THROW(sendGetRequest(Poco::URI(server.origin() + "/twupdate.info")), Poco::Net::SSLException);
    // The openssl commands of the tests that may follow in this process
    // go back to the system's setting.
    unsetenv("OPENSSL_CONF");
}

TEST_F(GetRequestTest, RefusedConnectionRaises)
{
    // The port was just bound and let go again, so nothing listens there and the system refuses
    // the connection.
    Poco::Net::ServerSocket closed(Poco::Net::SocketAddress("127.0.0.1", 0));
    const auto port = closed.address().port();
    closed.close();
    EXPECT_THROW(sendGetRequest(Poco::URI("https://127.0.0.1:" + std::to_string(port) + "/x")),
                 Poco::Net::NetException);
}

TEST_F(GetRequestTest, LargeBodyIsStreamedWithoutGrowingMemory)
{
    const std::size_t piece = 64 * 1024;
    const std::size_t pieces = 1600; // 100 MiB
    // One buffer is sent over and over, because the server shares the process whose memory is
    // measured and must not need much itself.
    const std::string pattern(piece, 'z');
    LocalHttpServer server(
        [&](Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) {
            response.setContentLength64(static_cast<Poco::UInt64>(piece * pieces));
            std::ostream& out = response.send();
            // Checking the stream ends the loop early when the client is gone, instead of writing
            // the rest into a broken connection.
            for (std::size_t i = 0; i < pieces && out; ++i)
                out.write(pattern.data(), static_cast<std::streamsize>(pattern.size()));
        },
        pki.issueServerCertificate("server", {"127.0.0.1"}));

    // A peak never falls, so the difference is what the transfer added on top. A body collected in
    // memory would add about 100 MiB, far above the 16 MiB allowed below.
    const long before = peakResidentKilobytes();
    auto session = sendGetRequest(Poco::URI(server.origin() + "/big.zip"));
    Poco::Net::HTTPResponse response;
    std::istream& body = session->receiveResponse(response);
    Poco::MD5Engine received;
    // Hashing the bytes as they arrive allows the whole content to be compared without keeping it.
    Poco::DigestOutputStream digest(received);
    tw::util::Downloader(&body, &digest, nullptr).run();
    // Hands the bytes still in the stream's buffer to the engine; without it the digest could lack
    // the end of the body.
    digest.close();
    const long growth = peakResidentKilobytes() - before;

    Poco::MD5Engine expected;
    for (std::size_t i = 0; i < pieces; ++i)
        expected.update(pattern.data(), pattern.size());
    EXPECT_EQ(Poco::DigestEngine::digestToHex(expected.digest()), Poco::DigestEngine::digestToHex(received.digest()));
    EXPECT_LT(growth, 16 * 1024) << "peak memory grew by " << growth << " KiB";
}

// ---- Through the system's proxy ---------------------------------------------------------

TEST_F(GetRequestTest, HttpsGoesThroughTheProxyWithConnectToTheHostItself)
{
    LocalHttpServer server(site.handler(), pki.issueServerCertificate("server", {"127.0.0.1"}));
    TinyProxy proxy(folder / "proxy");
    proxy.start();
    ASSERT_EQ(0, setenv("https_proxy", proxy.url().c_str(), 1));

    auto session = sendGetRequest(Poco::URI(server.origin() + "/00-updates/twupdate.info"));
    EXPECT_EQ("hello", receiveBody(*session));

    // The proxy gets a single CONNECT, and it names both host and port, unlike the Host header
    // inside the tunnel.
    EXPECT_EQ(std::vector<std::string>{"127.0.0.1:" + std::to_string(server.port())}, proxy.connectTargets());
    // Inside the tunnel the host gets the request a direct one would be.
    EXPECT_EQ("/00-updates/twupdate.info", site.seen().at(0).target);
    EXPECT_EQ("127.0.0.1", site.seen().at(0).host);
}

TEST_F(GetRequestTest, ThroughTheProxyTheCertificateIsCheckedAgainstTheHost)
{
    TestPki stranger(folder / "stranger", "Somebody Else");
    struct Case
    {
        const char* what;
        TestPki::Issued certificate;
    };
    // One certificate fails on its name and the other on its issuer, the two checks that the
    // direct tests make separately.
    const std::vector<Case> cases = {
        {"another host's", pki.issueServerCertificate("other", {"updates.example"})},
        {"an untrusted authority's", stranger.issueServerCertificate("server", {"127.0.0.1"})},
    };
    TinyProxy proxy(folder / "proxy");
    proxy.start();
    // The upper-case variable is used here and the lower-case one in the neighbouring tests, so
    // both spellings are covered.
    ASSERT_EQ(0, setenv("HTTPS_PROXY", proxy.url().c_str(), 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LocalHttpServer server(site.handler(), c.certificate);
        EXPECT_THROW(sendGetRequest(Poco::URI(server.origin() + "/twupdate.info")), Poco::Net::SSLException);
    }
    // Two CONNECTs show that both tunnels were opened, so the refusals came from the handshake
    // with the host and not from the proxy.
    EXPECT_EQ(2u, proxy.connectTargets().size());
    EXPECT_TRUE(site.seen().empty());
}

TEST_F(GetRequestTest, NoProxyNamesHostsThatAreReachedDirectly)
{
    LocalHttpServer server(site.handler(), pki.issueServerCertificate("server", {"127.0.0.1"}));
    TinyProxy proxy(folder / "proxy");
    proxy.start();
    ASSERT_EQ(0, setenv("https_proxy", proxy.url().c_str(), 1));
    // The request names its host by number, so the entry that matches is the address range and not
    // the name.
    ASSERT_EQ(0, setenv("no_proxy", "localhost,127.0.0.0/8", 1));

    auto session = sendGetRequest(Poco::URI(server.origin() + "/twupdate.info"));
    EXPECT_EQ("hello", receiveBody(*session));
    EXPECT_TRUE(proxy.connectTargets().empty());
}

TEST_F(GetRequestTest, AProxyThatWantsCredentialsGetsThemOrSaysSoAtOnce)
{
    LocalHttpServer server(site.handler(), pki.issueServerCertificate("server", {"127.0.0.1"}));
    TinyProxy proxy(folder / "proxy", {"alice", "s3cret", 0});
    proxy.start();
    const std::string address = "127.0.0.1:" + std::to_string(proxy.port());
    struct Case
    {
        const char* what;
        std::string setting;
        bool passes;
    };
    // In the last case %61 stands for "a" and %65 for "e", so it passes only if user and password
    // are decoded before they are sent to the proxy.
    const std::vector<Case> cases = {
        {"none", "http://" + address, false},
        {"wrong ones", "http://alice:wrong@" + address, false},
        {"the right ones", "http://alice:s3cret@" + address, true},
        {"the right ones, percent-encoded", "http://%61lice:s3cr%65t@" + address, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Changed on each round within one process, so the variable has to be read anew for each
        // request and not once at the start.
        ASSERT_EQ(0, setenv("https_proxy", c.setting.c_str(), 1));
        if (c.passes) {
            EXPECT_EQ("hello", receiveBody(*sendGetRequest(Poco::URI(server.origin() + "/twupdate.info"))));
            continue;
        }
        try {
            sendGetRequest(Poco::URI(server.origin() + "/twupdate.info"));
            ADD_FAILURE() << "the proxy let the request through";
        } catch (const tw::util::ProxyAuthenticationException& e) {
            // The message is exactly the proxy's host and port, although the setting may carry a
            // user and a password in front of them.
            EXPECT_EQ(address, e.message()) << "the error names the proxy";
            // The password must not show up in a text that may end in a log or on a screen.
            EXPECT_EQ(std::string::npos, e.displayText().find("s3cret"));
            // The same credentials would be turned down again, so the error must not count as one
            // worth another try.
            EXPECT_FALSE(tw::util::isTransient(e));
        }
    }
    // Of the four cases the two with the right credentials reached the site.
    EXPECT_EQ(2u, site.seen().size());
}

TEST_F(GetRequestTest, AProxyThatRefusesTheHostSaysSoAtOnce)
{
    LocalHttpServer server(site.handler(), pki.issueServerCertificate("server", {"127.0.0.1"}));
    TinyProxy proxy(folder / "proxy", {"", "", 443});
    proxy.start();
    ASSERT_EQ(0, setenv("https_proxy", proxy.url().c_str(), 1));
    try {
        sendGetRequest(Poco::URI(server.origin() + "/twupdate.info"));
        ADD_FAILURE() << "the proxy let the request through";
    } catch (const tw::util::ProxyRefusedException& e) {
        // The text has to hold the proxy's address and its status 403, so that a reader can tell
        // the proxy's refusal from one by the host.
        EXPECT_NE(std::string::npos, e.displayText().find("127.0.0.1:" + std::to_string(proxy.port())));
        EXPECT_NE(std::string::npos, e.displayText().find("403"));
        EXPECT_FALSE(tw::util::isTransient(e));
    }
}

// ---- Waits that end ---------------------------------------------------------------------

TEST_F(GetRequestTest, AnAnswerThatStallsEndsWhenNoByteCameForTheStallTime)
{
    tw::util::overrideRequestTimeouts({Poco::Timespan(2, 0), Poco::Timespan(2, 0)});
    // Keeps the handler from returning, and so the connection open, until the test has measured
    // the wait.
    Poco::Event released;
    struct Case
    {
        const char* what;
        bool tls;
    };
    for (const Case& c : {Case{"over TLS", true}, Case{"plain", false}}) {
        SCOPED_TRACE(c.what);
        const LocalHttpServer::Handler stalling = [&released](Poco::Net::HTTPServerRequest&,
                                                              Poco::Net::HTTPServerResponse& response) {
            // Announces 100000 bytes, of which 11 follow. The flush sends them off at once, so the
            // client gets a started answer and then silence.
            response.setContentLength(100000);
            response.send().write("first bytes", 11).flush();
            // The limit of 30 seconds lets the handler end even if the test never signals.
            released.tryWait(30000);
        };
        std::unique_ptr<LocalHttpServer> server =
            c.tls ? std::make_unique<LocalHttpServer>(stalling, pki.issueServerCertificate("server", {"127.0.0.1"}))
                  : std::make_unique<LocalHttpServer>(stalling);
        const auto started = std::chrono::steady_clock::now();
        auto session = sendGetRequest(Poco::URI(server->origin() + "/package.zip"));
        Poco::Net::HTTPResponse response;
        std::istream& body = session->receiveResponse(response);
        std::string received;
        // The copy ends without an exception when the read times out, since the stream keeps the
        // error to itself. The check below has to turn the short count, 11 of 100000, into a
        // TimeoutException.
        Poco::StreamCopier::copyToString(body, received);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_THROW(tw::util::requireBodyDelivered(*session, response, static_cast<Poco::Int64>(received.size())),
                     Poco::TimeoutException);
        // Not twice the time, as OpenSSL's own retry on Linux would make it.
        EXPECT_GE(seconds, 1.8);
        EXPECT_LT(seconds, 3.5);
        // The handler is let go before the server is destroyed, so it does not sit out its 30
        // seconds. The reset afterwards clears a signal that nobody consumed, which would let the
        // next round's handler return at once.
        released.set();
        server.reset();
        released.reset();
    }
}

TEST_F(GetRequestTest, AHostThatAcceptsAndNeverSpeaksTlsEndsWithinTheConnectTimeOut)
{
    // The first value limits connecting and the second the silence during an answer. With 30
    // seconds for the latter, a handshake held to the wrong one would break the upper bound below.
    tw::util::overrideRequestTimeouts({Poco::Timespan(2, 0), Poco::Timespan(30, 0)});
    // The system completes the connections of a listening socket that its
    // program never accepts: the handshake then waits for an answer.
    Poco::Net::ServerSocket silent(Poco::Net::SocketAddress("127.0.0.1", 0));
    const auto started = std::chrono::steady_clock::now();
    try {
        sendGetRequest(Poco::URI("https://127.0.0.1:" + std::to_string(silent.address().port()) + "/twupdate.info"));
        ADD_FAILURE() << "a silent host answered";
    } catch (const Poco::Exception& e) {
        // A silent host may answer later, so unlike a proxy's refusal this error has to count as
        // transient.
        EXPECT_TRUE(tw::util::isTransient(e)) << e.displayText();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_GE(seconds, 1.8);
    EXPECT_LT(seconds, 3.5);
}

TEST_F(GetRequestTest, AHandshakeSlowerThanOneReadStillHasItsHostNameChecked)
{
    // A handshake may take the whole connect time-out; it outlasts the
    // first of the reads that make it up, where POCO stops and checks
    // nothing more.
    tw::util::overrideRequestTimeouts({Poco::Timespan(3, 0), Poco::Timespan(3, 0)});
    // Half of the time-out set above: long enough to outlast the first read, short enough for the
    // handshake to succeed.
    const auto delay = std::chrono::milliseconds(1500);
    {
        // The right name gets its answer in spite of the delay, so the exception further down is
        // due to the name and not to the slowness. The block ends this server before the next one
        // starts.
        SlowHandshakeServer server(pki.issueServerCertificate("server", {"127.0.0.1"}), delay);
        EXPECT_EQ("hello", receiveBody(*sendGetRequest(Poco::URI(server.origin() + "/twupdate.info"))));
    }
    SlowHandshakeServer elsewhere(pki.issueServerCertificate("elsewhere", {"updates.example"}), delay);
    EXPECT_THROW(sendGetRequest(Poco::URI(elsewhere.origin() + "/twupdate.info")), Poco::Net::SSLException);
    // The exception alone would not tell whether the request had gone out before the name was
    // checked; the server's flag does.
    EXPECT_FALSE(elsewhere.answered()) << "a request went to a host with another's certificate";
}
