#include "BackgroundDigests.h"
#include "Md5.h"
#include "Sha256.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using tw::util::BackgroundDigests;
using tw::util::ResumableDigest;

namespace {

std::string md5Of(const std::string& bytes)
{
    tw::util::Md5 md5;
    md5.update(bytes.data(), bytes.size());
    return md5.hex();
}

std::string sha256Of(const std::string& bytes)
{
    tw::util::Sha256 sha256;
    sha256.update(bytes.data(), bytes.size());
    return sha256.hex();
}

std::unique_ptr<BackgroundDigests> fresh()
{
    return std::make_unique<BackgroundDigests>(std::make_unique<ResumableDigest>(ResumableDigest::Kind::Md5),
                                               std::make_unique<ResumableDigest>(ResumableDigest::Kind::Sha256));
}

} // namespace

// The stream's thread hands pieces of every size in, across the blocks the
// digests' thread takes, and marks places between them; each mark's states
// must be those of exactly the bytes before it, whatever the hashing has
// reached when they are asked for.
TEST(BackgroundDigestsTest, TheStatesAtEachMarkAndAtTheEndAreThoseOfOnePass)
{
    const std::string bytes = tw::test::randomBytes(3 * 1024 * 1024 + 77, 9);
    auto digests = fresh();
    std::size_t at = 0;
    unsigned seed = 1;
    for (int piece = 0; at < bytes.size(); ++piece) {
        seed = seed * 1103515245 + 12345;
        const std::size_t size = std::min<std::size_t>(bytes.size() - at, 1 + (seed >> 8) % 300000);
        digests->update(bytes.data() + at, size);
        at += size;
        if (piece % 3 != 0)
            continue;
        digests->mark();
        // More bytes come before the states are asked for, as they do
        // while a try goes on past an entry's end.
        const std::size_t more = std::min<std::size_t>(bytes.size() - at, 1000);
        digests->update(bytes.data() + at, more);
        at += more;
        const BackgroundDigests::States marked = digests->marked();
        const std::size_t markedAt = at - more;
        ASSERT_EQ(markedAt, marked.length);
        auto md5 = ResumableDigest::resume(ResumableDigest::Kind::Md5, marked.md5);
        md5->update(bytes.data() + markedAt, bytes.size() - markedAt);
        ASSERT_EQ(md5Of(bytes), md5->hex()) << "at " << markedAt;
        auto sha256 = ResumableDigest::resume(ResumableDigest::Kind::Sha256, marked.sha256);
        sha256->update(bytes.data() + markedAt, bytes.size() - markedAt);
        ASSERT_EQ(sha256Of(bytes), sha256->hex()) << "at " << markedAt;
    }
    EXPECT_EQ(bytes.size(), digests->now().length);
    EXPECT_EQ(md5Of(bytes), digests->md5Hex());
    EXPECT_EQ(sha256Of(bytes), digests->sha256Hex());
}

TEST(BackgroundDigestsTest, DigestsTakenUpGoOnFromTheirStateAndWithoutASha256GiveNone)
{
    const std::string bytes = tw::test::randomBytes(700000, 3);
    auto first = ResumableDigest::resume(ResumableDigest::Kind::Md5, [&] {
        ResumableDigest md5(ResumableDigest::Kind::Md5);
        md5.update(bytes.data(), 123457);
        return md5.state();
    }());
    BackgroundDigests digests(std::move(first), nullptr);
    EXPECT_EQ(123457u, digests.marked().length) << "the place where they were taken up";
    digests.update(bytes.data() + 123457, bytes.size() - 123457);
    EXPECT_EQ(md5Of(bytes), digests.md5Hex());
    EXPECT_EQ("", digests.sha256Hex());
    EXPECT_EQ("", digests.now().sha256);
}
