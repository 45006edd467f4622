#include "Base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Base64 = tw::util::Base64;

// RFC 4648's examples, and bytes of every value.
TEST(Base64Test, EncodesAndDecodesBackTheSameBytes)
{
    std::string everyByte;
    for (int i = 0; i < 256; ++i)
        everyByte += static_cast<char>(i);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xff\xfe\x00", 3), "//4A"},
        {everyByte, ""},
    };
    for (const auto& [bytes, text] : cases) {
        const std::string encoded = Base64::encode(bytes);
        if (!text.empty() || bytes.empty())
            EXPECT_EQ(text, encoded);
        std::string decoded = "left alone";
        EXPECT_TRUE(Base64::decode(encoded, decoded)) << encoded;
        EXPECT_EQ(bytes, decoded) << encoded;
    }
}

// Only the one text that encode() writes stands for given bytes.
TEST(Base64Test, AnyOtherTextIsRefused)
{
    const std::vector<std::string> texts = {
        "Zg",       "Zg=",    "Zg===",    "Z===",     "====",   "Zh==",  "Zm9=",   " Zg==",  "Zg== ",
        "Zg==\n",   "Zm9\nv", "Zg==Zm9v", "Zm9vYg=a", "-_8A",   "Zm9v=", std::string("Zm\0v", 4), "Zm9vY",
    };
    for (const std::string& text : texts) {
        std::string bytes = "left alone";
        EXPECT_FALSE(Base64::decode(text, bytes)) << text;
        EXPECT_EQ("left alone", bytes) << text;
    }
}
