#include "Sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using tw::util::Sha256;

// The test vectors of FIPS 180-2, fed in pieces of every kind.
TEST(Sha256Test, KnownDigestsWhateverThePieces)
{
    struct Case
    {
        std::string text;
        std::size_t piece;
        std::string digest;
    };
    const std::string million(1000000, 'a');
    const std::vector<Case> cases = {
        {"", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 7,
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {million, 4096, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {million, million.size(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        Sha256 sha256;
        for (std::size_t at = 0; at < c.text.size(); at += c.piece)
            sha256.update(c.text.data() + at, std::min(c.piece, c.text.size() - at));
        EXPECT_EQ(c.digest, sha256.hex()) << c.text.size() << " bytes in pieces of " << c.piece;
    }
}

TEST(Sha256Test, EachDigestStartsAfresh)
{
    Sha256 sha256;
    sha256.update("x", 1);
    sha256.hex();
    sha256.update("abc", 3);
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", sha256.hex());
    EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", sha256.hex());
}
