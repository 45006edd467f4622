/*
 * Checks how the end of an HTTP answer is judged, using a local TLS server that sends hand-written
 * bytes instead of answers built by the library. The fixture makes the client trust its own test
 * authority, then sends a request and reads the body up to a limit. The result is either the bytes
 * with a flag telling whether the answer marked its own end, or an exception for a cut or
 * oversized body. A second test streams far more than the limit and watches the memory of the
 * process.
 */
#include "ClientTls.h"
#include "GetRequest.h"
#include "LocalHttpServer.h"
#include "ProcessStats.h"
#include "TempDir.h"
#include "TestPki.h"
#include "WholeBody.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPResponse.h>

#include <gtest/gtest.h>


using tw::test::LocalHttpServer;
using tw::test::peakResidentKilobytes;
using tw::util::WholeBody;

namespace {

const std::size_t LIMIT = 1024 * 1024;

// WHOLE and END_UNKNOWN both return the bytes and differ in the delimited flag; the other two are
// exceptions and return nothing.
enum class Outcome
{
    WHOLE,
    END_UNKNOWN,
    CUT_OFF,
    TOO_LARGE,
};

struct AnswerCase
{
    const char* what;
    /// Everything after the status line, as the server sends it before it
    /// cuts the connection.
    std::string rest;
    // For outcomes that throw, the expected body below is left empty and not looked at.
    Outcome outcome;
    std::string body;
};

// Adds the header and the blank line that ends the headers. Chunk sizes in the argument are
// hexadecimal: "A" announces ten bytes.
std::string chunked(const std::string& chunks)
{
    return "Transfer-Encoding: chunked\r\n\r\n" + chunks;
}

class WholeBodyTest : public ::testing::Test
{
protected:
    // Runs after the members are built, so the authority exists, and before a request is sent, so
    // the server's certificate can be verified.
    void SetUp() override { tw::util::ClientTls::overrideTrustedAuthorities(pki.authorityPem()); }

    /// Reads the answer of a server that sends the status line and rest,
    /// then closes the connection in good order, as a server does whose
    /// answer is whole: only the answer itself tells whether it is.
    WholeBody fetch(const std::string& rest)
    {
        // Declared before the session, so the client side is gone before the server is destroyed.
        LocalHttpServer server(
            [rest](Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse&) {
                // Takes the socket away from the server's own response handling, so that broken
                // framing can be sent exactly as written.
                Poco::Net::StreamSocket connection = LocalHttpServer::takeConnection(request);
                const std::string bytes = "HTTP/1.1 200 OK\r\n" + rest;
                connection.sendBytes(bytes.data(), static_cast<int>(bytes.size()));
                connection.close();
            },
            certificate);
        auto session = tw::util::sendGetRequest(Poco::URI(server.origin() + "/twupdate.info"));
        Poco::Net::HTTPResponse response;
        std::istream& body = session->receiveResponse(response);
        // The stream belongs to the session, so the session has to stay alive until the body has
        // been read.
        return tw::util::readWholeBody(*session, response, body, LIMIT);
    }

    tw::test::TempDir folder;
    tw::test::TestPki pki{folder / "pki"};
    tw::test::TestPki::Issued certificate = pki.issueServerCertificate("server", {"127.0.0.1"});
};

} // namespace

TEST_F(WholeBodyTest, AnAnswerIsWholeOnlyWhenItSaysWhereItEnds)
{
    const std::string line = "a.zip:0123456789abcdef0123456789abcdef:a:0123456789abcdef0123456789abcdef::1::true\n";
    // The oversized cases send just three bytes and still count as too large, not as cut off, so
    // the announced size is judged before the data. LIMIT + 1 is 1048577, and FFFFFFFF is
    // 4294967295.
    const std::vector<AnswerCase> cases = {
        {"length reached", "Content-Length: 10\r\n\r\n0123456789", Outcome::WHOLE, "0123456789"},
        {"empty with a length", "Content-Length: 0\r\n\r\n", Outcome::WHOLE, ""},
        {"length not reached", "Content-Length: 10\r\n\r\n01234", Outcome::CUT_OFF, ""},
        {"chunks with the last one", chunked("5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\n\r\n"), Outcome::WHOLE,
         "hello world"},
        {"chunks with a trailer", chunked("2\r\nhi\r\n0\r\nChecksum: x\r\n\r\n"), Outcome::WHOLE, "hi"},
        {"chunks in upper-case hex", chunked("A\r\n0123456789\r\n0\r\n\r\n"), Outcome::WHOLE, "0123456789"},
        {"chunked and a length: the chunks count",
         "Content-Length: 3\r\n" + chunked("5\r\nhello\r\n0\r\n\r\n"), Outcome::WHOLE, "hello"},
        {"cut after the first line's chunk", chunked(std::to_string(line.size()) + "\r\n" + line + "\r\n"),
         Outcome::CUT_OFF, ""},
        {"cut inside a chunk", chunked("10\r\nhello"), Outcome::CUT_OFF, ""},
        {"cut inside the last chunk's line", chunked("5\r\nhello\r\n0\r\n"), Outcome::CUT_OFF, ""},
        {"no chunk at all", chunked(""), Outcome::CUT_OFF, ""},
        {"a chunk longer than its size", chunked("2\r\nhello\r\n0\r\n\r\n"), Outcome::CUT_OFF, ""},
        {"a size that is no number", chunked("zz\r\nhello\r\n0\r\n\r\n"), Outcome::CUT_OFF, ""},
        {"neither length nor chunks", "\r\n" + line, Outcome::END_UNKNOWN, line},
        {"a length beyond the limit", "Content-Length: " + std::to_string(LIMIT + 1) + "\r\n\r\nabc",
         Outcome::TOO_LARGE, ""},
        {"a chunk beyond the limit", chunked("FFFFFFFF\r\nabc"), Outcome::TOO_LARGE, ""},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.what);
        switch (c.outcome) {
        case Outcome::WHOLE:
        case Outcome::END_UNKNOWN:
            try {
                const WholeBody body = fetch(c.rest);
                EXPECT_EQ(c.body, body.bytes);
                // Without a length or chunks, the close of the connection is the sole sign of the
                // end. The bytes are handed over, but marked as not delimited.
                EXPECT_EQ(c.outcome == Outcome::WHOLE, body.delimited);
            } catch (const Poco::Exception& e) {
                // Caught here so that one failing case shows its text and the others still run.
                ADD_FAILURE() << e.displayText();
            }
            break;
        case Outcome::CUT_OFF:
            // Poco's network exceptions derive from IOException and would pass here too;
            // RangeException does not, so an oversized body is not mistaken for a cut one.
            EXPECT_THROW(fetch(c.rest), Poco::IOException);
            break;
        case Outcome::TOO_LARGE:
            EXPECT_THROW(fetch(c.rest), Poco::RangeException);
            break;
        }
    }
}

TEST_F(WholeBodyTest, ABodyThatNeverEndsStopsAtTheLimitWithoutGrowingMemory)
{
    // With chunks the limit has to hold across many small, valid sizes of 0x4000, or 16384, bytes;
    // without them no size is announced at all.
    for (const bool inChunks : {true, false}) {
        SCOPED_TRACE(inChunks ? "in chunks" : "until the close");
        LocalHttpServer endless(
            [inChunks](Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse&) {
                Poco::Net::StreamSocket connection = LocalHttpServer::takeConnection(request);
                const std::string head = inChunks ? "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                                  : "HTTP/1.1 200 OK\r\n\r\n";
                const std::string piece = inChunks ? "4000\r\n" + std::string(0x4000, 'x') + "\r\n"
                                                   : std::string(0x4000, 'x');
                try {
                    connection.sendBytes(head.data(), static_cast<int>(head.size()));
                    // Until the client gives up: far more than it may hold.
                    for (int i = 0; i < 64 * 1024; ++i)
                        connection.sendBytes(piece.data(), static_cast<int>(piece.size()));
                } catch (const Poco::Exception&) {
                }
                LocalHttpServer::cut(connection);
            },
            certificate);
        // The peak never falls, so it is taken before the request and the growth is compared
        // afterwards. The server runs in this process and counts as well.
        const long before = peakResidentKilobytes();
        auto session = tw::util::sendGetRequest(Poco::URI(endless.origin() + "/twupdate.files"));
        Poco::Net::HTTPResponse response;
        std::istream& body = session->receiveResponse(response);
        EXPECT_THROW(tw::util::readWholeBody(*session, response, body, LIMIT), Poco::RangeException);
        // Closes the client's side, so the server's next sends fail and its loop ends long before
        // all 65536 pieces are out.
        session->abort();
        // Reading on to the server's end would hold a gigabyte.
        EXPECT_LT(peakResidentKilobytes() - before, 64 * 1024);
    }
}
