#include "Md5.h"
#include "ResumableDigest.h"
#include "Sha256.h"
#include "TestFiles.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using tw::util::ResumableDigest;

namespace {

const std::vector<ResumableDigest::Kind> KINDS = {ResumableDigest::Kind::Md5, ResumableDigest::Kind::Sha256};

std::string kindName(ResumableDigest::Kind kind)
{
    return kind == ResumableDigest::Kind::Md5 ? "MD5" : "SHA-256";
}

/// The digest of the tool's one-pass classes, which share no code with
/// the resumable one.
std::string onePass(ResumableDigest::Kind kind, const std::string& bytes)
{
    if (kind == ResumableDigest::Kind::Md5) {
        tw::util::Md5 md5;
        md5.update(bytes.data(), bytes.size());
        return md5.hex();
    }
    tw::util::Sha256 sha256;
    sha256.update(bytes.data(), bytes.size());
    return sha256.hex();
}

std::string stateAfter(ResumableDigest::Kind kind, const std::string& bytes)
{
    ResumableDigest digest(kind);
    digest.update(bytes.data(), bytes.size());
    return digest.state();
}

/// Hashes bytes up to split, writes the state down, takes it up in a new
/// digest, and hashes the rest there.
std::unique_ptr<ResumableDigest> resumedAt(ResumableDigest::Kind kind, const std::string& bytes, std::size_t split)
{
    auto resumed = ResumableDigest::resume(kind, stateAfter(kind, bytes.substr(0, split)));
    resumed->update(bytes.data() + split, bytes.size() - split);
    return resumed;
}

} // namespace

TEST(ResumableDigestTest, TakenUpAtAnyPointItEndsAsOnePassDoes)
{
    const std::string large = tw::test::randomBytes(3 * 1024 * 1024 + 5, 11);
    struct Case
    {
        std::string bytes;
        std::vector<std::size_t> splits;
    };
    std::vector<Case> cases;
    for (const std::size_t length : {0, 1, 63, 64, 65, 1000}) {
        Case c{tw::test::randomBytes(length, static_cast<unsigned>(length)), {}};
        for (std::size_t split = 0; split <= length; ++split)
            c.splits.push_back(split);
        cases.push_back(c);
    }
    cases.push_back({large, {0, 1, 63, 64, 65, 4095, 4096, 1 << 20, (1 << 20) + 17, large.size() - 64, large.size() - 1, large.size()}});

    for (const ResumableDigest::Kind kind : KINDS) {
        for (const Case& c : cases) {
            const std::string expected = onePass(kind, c.bytes);
            const std::string expectedState = stateAfter(kind, c.bytes);
            for (const std::size_t split : c.splits) {
                const auto resumed = resumedAt(kind, c.bytes, split);
                EXPECT_EQ(expected, resumed->hex()) << kindName(kind) << " of " << c.bytes.size() << " bytes, cut at " << split;
                EXPECT_EQ(c.bytes.size(), resumed->length());
                EXPECT_EQ(expectedState, resumed->state()) << kindName(kind) << " cut at " << split;
            }
        }
    }
}

TEST(ResumableDigestTest, ItsDigestLeavesTheStateAsItWasAndCutsCanFollowOneAnother)
{
    const std::string bytes = tw::test::randomBytes(10000, 3);
    for (const ResumableDigest::Kind kind : KINDS) {
        std::unique_ptr<ResumableDigest> digest = std::make_unique<ResumableDigest>(kind);
        // A download cut several times, each try going on from the last.
        for (const std::size_t end : {7, 64, 64, 129, 5000, 9999, 10000}) {
            const std::size_t from = static_cast<std::size_t>(digest->length());
            digest->update(bytes.data() + from, end - from);
            EXPECT_EQ(onePass(kind, bytes.substr(0, end)), digest->hex()) << kindName(kind) << " at " << end;
            digest = ResumableDigest::resume(kind, digest->state());
        }
        EXPECT_EQ(onePass(kind, bytes), digest->hex()) << kindName(kind);
    }
}

TEST(ResumableDigestTest, AnyStateItWroteReadsBackTheSame)
{
    // The largest length a state can hold, with 63 bytes begun: the longest
    // state. Its words are anything, and its bit count wraps as the
    // algorithms define it.
    for (const ResumableDigest::Kind kind : KINDS) {
        const std::string words(kind == ResumableDigest::Kind::Md5 ? 32 : 64, 'f');
        const std::string begun(2 * (9999999999999999999ULL % 64), 'a');
        const std::string state = "9999999999999999999:" + words + ":" + begun;
        const auto digest = ResumableDigest::resume(kind, state);
        EXPECT_EQ(state, digest->state());
        EXPECT_EQ(9999999999999999999ULL, digest->length());
        EXPECT_EQ(kind == ResumableDigest::Kind::Md5 ? 32u : 64u, digest->hex().size());
    }
}

TEST(ResumableDigestTest, AStateThatItCouldNotHaveWrittenIsRefused)
{
    for (const ResumableDigest::Kind kind : KINDS) {
        // 100 bytes: one whole block and 36 bytes of the next.
        const std::string good = stateAfter(kind, tw::test::randomBytes(100, 5));
        const std::size_t first = good.find(':');
        const std::size_t second = good.find(':', first + 1);
        const std::string words = good.substr(first + 1, second - first - 1);
        const std::string begun = good.substr(second + 1);
        ASSERT_EQ("100", good.substr(0, first));
        ASSERT_EQ(72u, begun.size());
        ASSERT_NO_THROW(ResumableDigest::resume(kind, good));

        const std::string otherWords = kind == ResumableDigest::Kind::Md5 ? std::string(64, '0') : std::string(32, '0');
        const std::vector<std::pair<std::string, std::string>> states = {
            {"empty", ""},
            {"no fields", "100"},
            {"two fields", "100:" + words},
            {"three empty fields", "::"},
            {"four fields", good + ":00"},
            {"a line feed", good + "\n"},
            {"a carriage return", good + "\r"},
            {"a blank", good.substr(0, first) + ": " + good.substr(first + 1)},
            {"a NUL", good.substr(0, first) + std::string(1, '\0') + good.substr(first)},
            {"an empty length", good.substr(first)},
            {"a length of 20 digits", "18446744073709551615:" + words + ":" + std::string(2 * (18446744073709551615ULL % 64), '0')},
            {"a length of 20 digits that fits in 19", "01000000000000000000:" + words + ":"},
            {"a negative length", "-100" + good.substr(first)},
            {"a signed length", "+100" + good.substr(first)},
            {"a hex length", "0x64" + good.substr(first)},
            {"an exponent", "1e2" + good.substr(first)},
            {"a blank before the length", " 100" + good.substr(first)},
            {"a word not hex", "100:" + words.substr(0, words.size() - 1) + "g:" + begun},
            {"upper-case hex", "100:" + words + ":" + std::string(72, 'A')},
            {"an odd number of digits", "100:" + words.substr(1) + ":" + begun},
            {"a word less", "100:" + words.substr(8) + ":" + begun},
            {"a word more", "100:" + words + "00000000:" + begun},
            {"the other digest's words", "100:" + otherWords + ":" + begun},
            {"no words", "100::" + begun},
            {"a pending byte more", good + "00"},
            {"a pending byte less", good.substr(0, good.size() - 2)},
            {"pending bytes for another length", "101:" + words + ":" + begun},
            {"a whole block pending", "64:" + words + ":" + std::string(128, '0')},
            {"pending bytes not hex", "100:" + words + ":" + begun.substr(2) + "zz"},
        };
        for (const auto& [what, state] : states)
            EXPECT_THROW(ResumableDigest::resume(kind, state), Poco::DataFormatException) << kindName(kind) << ": " << what;
    }
}

TEST(ResumableDigestTest, AStateLongerThanAnyItWritesIsRefusedInAShortError)
{
    // The error is logged: a file of junk on the drive must not fill the log.
    for (const ResumableDigest::Kind kind : KINDS) {
        const std::string good = stateAfter(kind, tw::test::randomBytes(127, 6));
        for (const std::string& state : {good + std::string(1024 * 1024, '0'), std::string(1024 * 1024, '1') + good}) {
            try {
                ResumableDigest::resume(kind, state);
                ADD_FAILURE() << kindName(kind) << ": a state of " << state.size() << " characters is taken";
            } catch (const Poco::DataFormatException& e) {
                EXPECT_LT(e.displayText().size(), 300u) << kindName(kind);
            }
        }
    }
}
