/*
 * Turns bytes into padded base64 text and back, moving three bytes to or from four characters
 * through one 24-bit group. valueOf() undoes ALPHABET, and its -1 is how decode() refuses foreign
 * characters, including a '=' in the wrong place. decode() builds its result aside and hands it
 * over only at the end.
 */
#include "Base64.h"

#include <utility>

namespace tw::util::Base64 {

namespace {

const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int valueOf(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

std::string encode(const std::string& bytes)
{
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t count = bytes.size() - i < 3 ? bytes.size() - i : 3;
        unsigned long group = 0;
        for (std::size_t j = 0; j < 3; ++j)
            group = group << 8 | (j < count ? static_cast<unsigned char>(bytes[i + j]) : 0u);
        // A group of count bytes fills count + 1 characters and '=' takes the rest: the single
        // byte 0x4D makes group 0x4D0000, whose indexes 19 and 16 give "TQ==".
        for (std::size_t j = 0; j < 4; ++j)
            text += j <= count ? ALPHABET[(group >> (18 - 6 * j)) & 0x3f] : '=';
    }
    return text;
}

bool decode(const std::string& text, std::string& bytes)
{
    if (text.size() % 4 != 0)
        return false;
    std::size_t padding = 0;
    // A non-empty text has at least four characters here, so looking at the last but one is in
    // range.
    if (!text.empty() && text.back() == '=')
        padding = text[text.size() - 2] == '=' ? 2 : 1;
    std::string decoded;
    decoded.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const std::size_t padded = i + 4 == text.size() ? padding : 0;
        unsigned long group = 0;
        for (std::size_t j = 0; j < 4 - padded; ++j) {
            const int value = valueOf(text[i + j]);
            if (value < 0)
                return false;
            group = group << 6 | static_cast<unsigned long>(value);
        }
        // Moves a short group up to where encode() had it: "TQ==" gives 0x4D0, then 0x4D0000.
        // "TR==" would give 0x4D1000 and fail the check below.
        group <<= 6 * padded;
        // Bits that padding leaves over must be zero, or two texts would
        // stand for the same bytes.
        if ((padded == 1 && (group & 0xff) != 0) || (padded == 2 && (group & 0xffff) != 0))
            return false;
        for (std::size_t j = 0; j < 3 - padded; ++j)
            decoded += static_cast<char>((group >> (16 - 8 * j)) & 0xff);
    }
    bytes = std::move(decoded);
    return true;
}

} // namespace tw::util::Base64
