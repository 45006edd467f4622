/*
 * Tests sendGetRequest() over real loopback connections, both for what it puts on the wire and for
 * which servers it refuses. SetUp makes a test authority the trusted one; a test then starts a
 * server, sends the request and reads the answer from the returned session. RecordingSite keeps
 * what reached the server, so a refused connection can be shown to have delivered no request. The
 * trusted authorities outlast a test, but SetUp sets them anew before each one, so tests may
 * replace them without restoring them.
 */
#include "ClientTls.h"
#include "Downloader.h"
#include "GetRequest.h"
#include "LocalHttpServer.h"
#include "ProcessStats.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "TestPki.h"

#include <Poco/DigestStream.h>
#include <Poco/MD5Engine.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <thread>


using tw::test::LocalHttpServer;
using tw::test::peakResidentKilobytes;
using tw::test::TestPki;
using tw::util::sendGetRequest;

namespace {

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
    LocalHttpServer::Handler handler()
    {
        // The lambda points to this site, which must outlive the server using it; as a fixture
        // member it outlasts the servers local to a test.
        return [this](Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
            SeenRequest seen{request.getMethod(), request.getURI(), request.getVersion(), {}, request.getHost()};
            for (const auto& header : request)
                seen.headerNames.insert(header.first);
            {
                // The server may call this on a thread of its own while the test reads the list.
                std::lock_guard<std::mutex> lock(mutex);
                requests.push_back(seen);
            }
            // Must equal the length of "hello", since the client reads as many bytes as are
            // announced.
            response.setContentLength(5);
            response.send() << "hello";
        };
    }

    std::vector<SeenRequest> seen()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }

private:
    std::mutex mutex;
    std::vector<SeenRequest> requests;
};

// The stream belongs to the session, so the caller must keep the session alive until the body has
// been copied out.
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
    void SetUp() override { tw::util::ClientTls::overrideTrustedAuthorities(pki.authorityPem()); }

    // Declared before pki, which is built in a folder inside it: members are initialised in this
    // order and destroyed in reverse.
    tw::test::TempDir folder;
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
        // Port 0 lets the system pick a free port; the probe is closed again so that openssl can
        // listen there.
        Poco::Net::ServerSocket probe(Poco::Net::SocketAddress("127.0.0.1", 0));
        port = probe.address().port();
        probe.close();
        const Poco::Process::Args args = {"s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-nocert",
                                          "-cipher", "aNULL:@SECLEVEL=0", "-tls1_2", "-www", "-quiet"};
        handle.emplace(Poco::Process::launch("openssl", args));
        // launch() returns once the process is started, which is before it accepts connections.
        waitUntilListening();
    }

    ~AnonymousServer()
    {
        Poco::Process::kill(*handle);
        // Collects the ended process, which would otherwise stay a zombie until the test program
        // exits.
        handle->wait();
    }

    // A copy would kill and wait for the same process twice.
    AnonymousServer(const AnonymousServer&) = delete;
    AnonymousServer& operator=(const AnonymousServer&) = delete;

    std::string origin() const { return "https://127.0.0.1:" + std::to_string(port); }

private:
    void waitUntilListening() const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            try {
                // A plain TCP connection, dropped at once, is enough. Until openssl listens it is
                // refused and raises, and the loop tries again after 50 ms, for up to 20 seconds.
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

} // namespace

TEST_F(GetRequestTest, TrustedServerAnswersAPathOnlyRequest)
{
    LocalHttpServer server(site.handler(), pki.issueServerCertificate("server", {"127.0.0.1"}));

    // The query and the fragment are there to be dropped: the target seen below ends at
    // package.zip.
    auto session = sendGetRequest(Poco::URI(server.origin() + "/00-updates/package.zip?x=1#part"));
    EXPECT_EQ("hello", receiveBody(*session));

    const auto requests = site.seen();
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
    auto session = sendGetRequest(Poco::URI(server.origin() + "/00-updates/Tidewell app.zip"));
    receiveBody(*session);
    // A raw blank would split the request line, where blanks separate method, target and version.
    EXPECT_EQ("/00-updates/Tidewell%20app.zip", site.seen().at(0).target);
}

TEST_F(GetRequestTest, PlainHttpGoesToTheExplicitPort)
{
    // Without a certificate the server speaks plain HTTP.
    LocalHttpServer server(site.handler());
    auto session = sendGetRequest(Poco::URI("http://127.0.0.1:" + std::to_string(server.port()) + "/a/b.info"));
    EXPECT_EQ("hello", receiveBody(*session));
    EXPECT_EQ("/a/b.info", site.seen().at(0).target);
    EXPECT_EQ("127.0.0.1", site.seen().at(0).host);
}

TEST_F(GetRequestTest, CertificateFromAnUntrustedAuthorityIsRejected)
{
    // The certificate names the right address, so its issuer is the one thing wrong with it.
    TestPki stranger(folder / "stranger", "Somebody Else");
    LocalHttpServer server(site.handler(), stranger.issueServerCertificate("server", {"127.0.0.1"}));

    EXPECT_THROW(sendGetRequest(Poco::URI(server.origin() + "/twupdate.info")), Poco::Net::SSLException);
    // The handshake fails inside sendGetRequest(), before a request goes out.
    EXPECT_TRUE(site.seen().empty());
}

TEST_F(GetRequestTest, CertificateForAnotherHostIsRejected)
{
    LocalHttpServer server(site.handler(), pki.issueServerCertificate("server", {"updates.example", "10.1.2.3"}));

    EXPECT_THROW(sendGetRequest(Poco::URI(server.origin() + "/twupdate.info")), Poco::Net::SSLException);
    EXPECT_TRUE(site.seen().empty());
}

TEST_F(GetRequestTest, TheSystemAuthoritiesDoNotKnowTheTestAuthority)
{
    // Back to what a build without embedded authorities trusts.
    tw::util::ClientTls::overrideTrustedAuthorities("");
    // Issued just like the certificate that the first test accepts, so the refusal comes from the
    // change of authorities alone.
    LocalHttpServer server(site.handler(), pki.issueServerCertificate("server", {"127.0.0.1"}));

    EXPECT_THROW(sendGetRequest(Poco::URI(server.origin() + "/twupdate.info")), Poco::Net::SSLException);
}

TEST_F(GetRequestTest, TrustedTextWithoutCertificateIsAnError)
{
    tw::util::ClientTls::overrideTrustedAuthorities("not a certificate");
    // Raised while the context is built, with no server involved, so unreadable authorities cannot
    // pass for a usable setting.
    EXPECT_THROW(tw::util::ClientTls::createContext(), Poco::Net::SSLException);
}

TEST_F(GetRequestTest, AServerWithoutACertificateIsRefusedEvenWhereTheSystemWouldAllowIt)
{
    // The system's OpenSSL at its lowest level allows anonymous suites;
    // this process loads that setting on its first use of TLS, below.
    tw::test::writeFile(folder / "level0.cnf", "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\n"
                                               "system_default = level0\n[level0]\nCipherString = ALL:@SECLEVEL=0\n");
    // Set before the server starts, because the openssl child inherits the environment of this
    // process.
    ASSERT_EQ(0, setenv("OPENSSL_CONF", (folder / "level0.cnf").c_str(), 1));
    AnonymousServer server;

    EXPECT_THROW(sendGetRequest(Poco::URI(server.origin() + "/twupdate.info")), Poco::Net::SSLException);
    // The openssl commands of the tests that may follow in this process
    // go back to the system's setting.
    unsetenv("OPENSSL_CONF");
}

TEST_F(GetRequestTest, RefusedConnectionRaises)
{
    // Binding and closing again yields a port where nothing listens, so the connection is refused.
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
    const std::string pattern(piece, 'z');
    LocalHttpServer server(
        [&](Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) {
            response.setContentLength64(static_cast<Poco::UInt64>(piece * pieces));
            std::ostream& out = response.send();
            // Also ends when the stream fails, as it does once the client has dropped the
            // connection.
            for (std::size_t i = 0; i < pieces && out; ++i)
                out.write(pattern.data(), static_cast<std::streamsize>(pattern.size()));
        },
        pki.issueServerCertificate("server", {"127.0.0.1"}));

    // The peak never falls, so the difference is what this transfer added to it. Holding the whole
    // body would add about 100 MiB, over six times the 16 MiB allowed below.
    const long before = peakResidentKilobytes();
    auto session = sendGetRequest(Poco::URI(server.origin() + "/big.zip"));
    Poco::Net::HTTPResponse response;
    std::istream& body = session->receiveResponse(response);
    Poco::MD5Engine received;
    Poco::DigestOutputStream digest(received);
    tw::util::Downloader(&body, &digest, nullptr).run();
    // Passes what the stream still buffers on to the engine; without it the digest could miss the
    // last bytes.
    digest.close();
    const long growth = peakResidentKilobytes() - before;

    // Fed piece by piece and after the measurement, so the test itself never holds 100 MiB or adds
    // to the growth.
    Poco::MD5Engine expected;
    for (std::size_t i = 0; i < pieces; ++i)
        expected.update(pattern.data(), pattern.size());
    EXPECT_EQ(Poco::DigestEngine::digestToHex(expected.digest()), Poco::DigestEngine::digestToHex(received.digest()));
    EXPECT_LT(growth, 16 * 1024) << "peak memory grew by " << growth << " KiB";
}
