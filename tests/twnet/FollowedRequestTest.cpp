/*
 * Checks how FollowedRequest deals with redirects, using real nginx servers on the loopback
 * interface: where a chain ends, how many hops it took, what each hop carries and which redirects
 * are refused. The fixture sets up a test authority, two TLS hosts that redirect or serve small
 * files, and a plain HTTP server that counts its visitors. Constructing a FollowedRequest walks
 * the whole chain, so refusals come out of the constructor, and the accessors then describe the
 * last answer. The servers' request counts show how far a refused chain got.
 */
#include "FollowedRequest.h"

#include "ClientTls.h"
#include "LocalHttpServer.h"
#include "NginxServer.h"
#include "TempDir.h"
#include "TestFiles.h"
#include "WholeBody.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

using tw::test::readFile;
using tw::test::writeFile;
using tw::util::FollowedRequest;
using tw::util::RedirectRefusedException;

/// Two static hosts under the tests' own authority: the first on
/// 127.0.0.1 with redirects of every kind, the second by another name,
/// "localhost", with a certificate for that name alone.
class FollowedRequestTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both hosts' certificates are issued by this authority, which the system's own list does
        // not know, so it has to be in place before the first request.
        tw::util::ClientTls::overrideTrustedAuthorities(pki.authorityPem());
        writeFile(root / "site/00-updates/file", "the file");
        writeFile(root / "other/moved/file", "the moved file");
        // Started before the redirects are put together, as its port goes into the one for /away.
        other.start();
        // With absolute_redirect off nginx sends the path as written in Location, so the client
        // has to resolve it against the address it asked.
        std::string redirects = "    absolute_redirect off;\n"
                                "    location = /here { return 301 /00-updates/file; }\n"
                                "    location = /a/b/up { return 303 \"../../00-updates/file?from=up#part\"; }\n"
                                "    location = /chain { return 307 /a/b/up; }\n"
                                "    location = /away { return 302 https://localhost:" +
                                std::to_string(other.port()) + "/moved/file; }\n"
                                "    location = /plain { return 302 http://127.0.0.1:" +
                                std::to_string(plain.port()) + "/00-updates/file; }\n"
                                "    location = /ftp { return 302 ftp://127.0.0.1/00-updates/file; }\n"
                                "    location = /loop { return 302 /loop-back; }\n"
                                "    location = /loop-back { return 308 /loop; }\n";
        // /hop6 leads through /hop5 ... /hop1 to the file: six redirects.
        for (int hop = 1; hop <= 6; ++hop)
            redirects += "    location = /hop" + std::to_string(hop) + " { return 302 " +
                         (hop == 1 ? std::string("/00-updates/file") : "/hop" + std::to_string(hop - 1)) + "; }\n";
        // nginx reads its configuration when it starts, so directives have to be added before
        // that.
        nginx.addDirectives("", redirects);
        nginx.start();
    }

    std::string bodyOf(FollowedRequest& request)
    {
        return tw::util::readWholeBody(request.session(), request.response(), request.body(), 1024).bytes;
    }

    // The order of these members matters: the folder comes before the authority that writes into
    // it, and the authority before the servers whose certificates it issues. Destruction runs the
    // other way, so the servers are gone before their folder is.
    tw::test::TempDir root;
    tw::test::TestPki pki{root / "pki"};
    // Declared before the server whose handler counts in it, and atomic because that handler runs
    // on a thread of the server.
    std::atomic<int> plainRequests{0};
    tw::test::LocalHttpServer plain{[this](Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) {
        ++plainRequests;
        response.setContentLength(0);
        response.send();
    }};
    tw::test::NginxServer other{root / "nginx-other", root / "other",
                                pki.issueServerCertificate("other", {"localhost"})};
    tw::test::NginxServer nginx{root / "nginx", root / "site", pki.issueServerCertificate("host", {"127.0.0.1"})};
};

TEST_F(FollowedRequestTest, RedirectsAreFollowedWithinTheHostAndToAnotherHost)
{
    struct Case
    {
        std::string path;
        std::string body;
        int hops;
        std::string finalUri;
    };
    const std::string host = nginx.origin();
    // /a/b/up answers with ../../00-updates/file: its folder is /a/b/, two steps up give the root,
    // and the result is /00-updates/file. Query and fragment stay in the final address. /chain
    // adds one redirect before that, hence 2 hops, and /hop5 takes the most hops that are allowed.
    const std::vector<Case> cases = {
        {"/00-updates/file", "the file", 0, host + "/00-updates/file"},
        {"/here", "the file", 1, host + "/00-updates/file"},
        // Resolved against the address that gave it, dot segments and all.
        {"/a/b/up", "the file", 1, host + "/00-updates/file?from=up#part"},
        {"/chain", "the file", 2, host + "/00-updates/file?from=up#part"},
        {"/away", "the moved file", 1, "https://localhost:" + std::to_string(other.port()) + "/moved/file"},
        {"/hop5", "the file", 5, host + "/00-updates/file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        FollowedRequest request(Poco::URI(host + c.path));

        EXPECT_EQ(200, request.response().getStatus());
        EXPECT_EQ(c.body, bodyOf(request));
        EXPECT_EQ(c.hops, request.hops());
        EXPECT_EQ(c.finalUri, request.finalUri().toString());
    }
}

TEST_F(FollowedRequestTest, EveryHopCarriesTheHeadersGiven)
{
    Poco::Net::NameValueCollection headers;
    // Bytes 4 to 7 of "the file" are "file". Status 206 after two redirects shows that the header
    // was still there on the last request.
    headers.set("Range", "bytes=4-7");

    FollowedRequest request(Poco::URI(nginx.origin() + "/chain"), headers);

    EXPECT_EQ(206, request.response().getStatus());
    EXPECT_EQ("file", bodyOf(request));
}

TEST_F(FollowedRequestTest, RedirectsThatAreNotFollowedAreErrorsOfTheRequest)
{
    // These are, in order, a step down from HTTPS to plain HTTP, a scheme that is not HTTP at all,
    // two addresses that point at each other, and a chain of six redirects.
    const std::vector<std::string> refused = {"/plain", "/ftp", "/loop", "/hop6"};
    for (const std::string& path : refused) {
        SCOPED_TRACE(path);
        EXPECT_THROW(FollowedRequest(Poco::URI(nginx.origin() + path)), RedirectRefusedException);
    }
    EXPECT_EQ(0, plainRequests.load()) << "nothing is ever asked over plain HTTP";
    // From /hop6 five hops lead to /hop1, whose redirect to the file would be the sixth.
    EXPECT_EQ(0, nginx.countRequests("/00-updates/file")) << "a sixth hop is never taken";
    // The circle is noticed when /loop comes up again. Were the hop limit alone to stop it, the
    // six requests would show as three for each address.
    EXPECT_EQ(1, nginx.countRequests("/loop"));
    EXPECT_EQ(1, nginx.countRequests("/loop-back"));
}

TEST_F(FollowedRequestTest, AnotherHostsCertificateIsCheckedAgainstItsOwnName)
{
    // The second host's certificate names "localhost" only; reached as
    // 127.0.0.1 it is refused, as any host that shows another's name.
    other.stop();
    // Stopped so that it can start again with a redirect to the impostor, whose port goes into the
    // directive below.
    nginx.stop();
    tw::test::NginxServer impostor{root / "nginx-impostor", root / "other",
                                   pki.issueServerCertificate("impostor", {"localhost"})};
    impostor.start();
    nginx.addDirectives("", "    location = /impostor { return 302 https://127.0.0.1:" +
                                std::to_string(impostor.port()) + "/moved/file; }\n");
    nginx.start();

    EXPECT_THROW(FollowedRequest(Poco::URI(nginx.origin() + "/impostor")), Poco::Exception);
    // The handshake fails before any request is sent, so the impostor's log has no trace of the
    // path.
    EXPECT_EQ(0, impostor.countRequests("/moved/file"));
}

} // namespace
