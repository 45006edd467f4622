/*
 * Computes an MD5 or SHA-256 whose progress can be written down as text and taken up again later.
 * update() feeds OpenSSL's context and counts the bytes in hashed; state() writes that count, the
 * chaining words and the bytes of the unfinished block; resume() checks such a text and rebuilds a
 * context from it. Hashing works in blocks of 64 bytes, so the count alone tells how many bytes
 * are still pending. hex() and state() leave the computation as it is, so more bytes can follow
 * them.
 */
#include "ResumableDigest.h"

#include "OpenSslConfiguration.h"

#include <Poco/Exception.h>

// The state of a digest can be set and read only through the structures of
// OpenSSL's own MD5 and SHA-256 calls, which OpenSSL 3 calls deprecated
// but keeps.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <cstring>
#include <vector>

namespace tw::util {

namespace {

const char DIGITS[] = "0123456789abcdef";
const std::size_t BLOCK = 64;
/// A length of 19 digits, SHA-256's eight words and 63 bytes begun, in hex.
const std::size_t LONGEST_STATE = 19 + 1 + 64 + 1 + 2 * (BLOCK - 1);

std::string hexOf(const unsigned char* bytes, std::size_t size)
{
    std::string text;
    text.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        text += DIGITS[bytes[i] >> 4];
        text += DIGITS[bytes[i] & 0x0f];
    }
    return text;
}

// Capital digits are refused, as hexOf() writes only small ones.
int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Reverses hexOf() and throws on an odd length or a foreign character. Empty text gives no bytes,
// which is right for a state that ends on a block boundary.
std::vector<unsigned char> bytesOf(const std::string& hex)
{
    if (hex.size() % 2 != 0)
        throw Poco::DataFormatException("Not a digest state", hex);
    std::vector<unsigned char> bytes(hex.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = digitValue(hex[2 * i]);
        const int low = digitValue(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            throw Poco::DataFormatException("Not a digest state", hex);
        bytes[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return bytes;
}

// Writes each word with its highest byte first whatever the machine's byte order, so 0x67452301
// becomes "67452301" and a state reads the same everywhere.
std::string wordsHex(const unsigned int* words, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char bytes[4] = {static_cast<unsigned char>(words[i] >> 24),
                                        static_cast<unsigned char>(words[i] >> 16),
                                        static_cast<unsigned char>(words[i] >> 8),
                                        static_cast<unsigned char>(words[i])};
        text += hexOf(bytes, 4);
    }
    return text;
}

// Reverses wordsHex() once the hex is decoded. bytes must hold at least 4 * count bytes, which
// resume() checks beforehand. The casts come before the shifts because a high byte moved up by 24
// would not fit a signed int.
void setWords(unsigned int* words, std::size_t count, const std::vector<unsigned char>& bytes)
{
    for (std::size_t i = 0; i < count; ++i)
        words[i] = static_cast<unsigned int>(bytes[4 * i]) << 24 | static_cast<unsigned int>(bytes[4 * i + 1]) << 16 |
                   static_cast<unsigned int>(bytes[4 * i + 2]) << 8 | bytes[4 * i + 3];
}

} // namespace

// Only the structure that matches kind is initialised and used, so every access has to branch on
// kind first.
struct ResumableDigest::Context
{
    MD5_CTX md5;
    SHA256_CTX sha256;
};

ResumableDigest::ResumableDigest(Kind kind) : kind(kind), context(std::make_unique<Context>())
{
    OpenSslConfiguration::settle();
    if (kind == Kind::Md5)
        MD5_Init(&context->md5);
    else
        SHA256_Init(&context->sha256);
}

// Defaulted here, where Context is complete, because destroying one needs its definition.
ResumableDigest::~ResumableDigest() = default;

void ResumableDigest::update(const char* data, std::size_t size)
{
    if (kind == Kind::Md5)
        MD5_Update(&context->md5, data, size);
    else
        SHA256_Update(&context->sha256, data, size);
    hashed += size;
}

// Finishing pads and uses up a context, so it is done on a copy and the stream can go on. The
// buffer has SHA-256's 32 bytes, of which MD5 fills 16.
std::string ResumableDigest::hex() const
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    if (kind == Kind::Md5) {
        MD5_CTX copy = context->md5;
        MD5_Final(digest, &copy);
        return hexOf(digest, MD5_DIGEST_LENGTH);
    }
    SHA256_CTX copy = context->sha256;
    SHA256_Final(digest, &copy);
    return hexOf(digest, SHA256_DIGEST_LENGTH);
}

/// "<length>:<chaining words>:<bytes of the block begun>". The words are
/// those OpenSSL keeps after the whole blocks; the bytes begun are fed
/// again on resuming, so no count inside OpenSSL is ever set from the drive.
std::string ResumableDigest::state() const
{
    // After 150 bytes, two whole blocks are in the chaining words and 150 % 64 = 22 bytes are
    // pending, written as 44 hex digits.
    const std::size_t begun = static_cast<std::size_t>(hashed % BLOCK);
    std::string words;
    const unsigned char* pending = nullptr;
    if (kind == Kind::Md5) {
        const unsigned int chain[4] = {context->md5.A, context->md5.B, context->md5.C, context->md5.D};
        words = wordsHex(chain, 4);
        // OpenSSL declares this buffer as words but copies the input into it byte by byte, so read
        // as bytes it gives the stream's own order.
        pending = reinterpret_cast<const unsigned char*>(context->md5.data);
    } else {
        unsigned int chain[8];
        for (int i = 0; i < 8; ++i)
            chain[i] = context->sha256.h[i];
        words = wordsHex(chain, 8);
        pending = reinterpret_cast<const unsigned char*>(context->sha256.data);
    }
    return std::to_string(hashed) + ":" + words + ":" + hexOf(pending, begun);
}

std::unique_ptr<ResumableDigest> ResumableDigest::resume(Kind kind, const std::string& state)
{
    // Whatever the drive holds, the error that names it stays one short line.
    if (state.size() > LONGEST_STATE)
        throw Poco::DataFormatException("Not a digest state", "longer than any, " + std::to_string(state.size()) + " characters");
    const std::size_t first = state.find(':');
    // Without a first colon the second search is skipped, since npos + 1 would wrap round to 0.
    const std::size_t second = first == std::string::npos ? first : state.find(':', first + 1);
    // At most 19 digits are let through: the largest such number is below 2^64, so the sum below
    // cannot overflow.
    if (second == std::string::npos || first == 0 || first > 19)
        throw Poco::DataFormatException("Not a digest state", state);
    unsigned long long length = 0;
    for (std::size_t i = 0; i < first; ++i) {
        if (state[i] < '0' || state[i] > '9')
            throw Poco::DataFormatException("Not a digest state", state);
        length = length * 10 + static_cast<unsigned long long>(state[i] - '0');
    }
    const std::vector<unsigned char> words = bytesOf(state.substr(first + 1, second - first - 1));
    const std::vector<unsigned char> begun = bytesOf(state.substr(second + 1));
    const std::size_t wordCount = kind == Kind::Md5 ? 4 : 8;
    // The three parts must agree: a length of 150 needs exactly 22 pending bytes, and the words
    // must be 16 bytes for MD5 or 32 for SHA-256. A state of the other kind is refused here.
    if (words.size() != 4 * wordCount || begun.size() != length % BLOCK)
        throw Poco::DataFormatException("Not a digest state", state);

    auto digest = std::make_unique<ResumableDigest>(kind);
    const unsigned long long whole = length - begun.size();
    // The bit count of the whole blocks, as OpenSSL keeps it in two words.
    const auto low = static_cast<unsigned int>(whole << 3);
    // The bit count is whole * 8, and its upper 32 bits are whole >> 29. For 128 bytes the words
    // are low 1024 and high 0; for 2^29 bytes they are low 0 and high 1.
    const auto high = static_cast<unsigned int>(whole >> 29);
    if (kind == Kind::Md5) {
        unsigned int chain[4];
        setWords(chain, 4, words);
        MD5_CTX& md5 = digest->context->md5;
        md5.A = chain[0];
        md5.B = chain[1];
        md5.C = chain[2];
        md5.D = chain[3];
        md5.Nl = low;
        md5.Nh = high;
        // Marks OpenSSL's block buffer as empty, so that the pending bytes fed below land at its
        // start.
        md5.num = 0;
    } else {
        unsigned int chain[8];
        setWords(chain, 8, words);
        SHA256_CTX& sha256 = digest->context->sha256;
        for (int i = 0; i < 8; ++i)
            sha256.h[i] = chain[i];
        sha256.Nl = low;
        sha256.Nh = high;
        sha256.num = 0;
    }
    // Starts at the whole blocks only, because update() adds the pending bytes itself: 128 + 22
    // makes 150 again.
    digest->hashed = whole;
    digest->update(reinterpret_cast<const char*>(begun.data()), begun.size());
    return digest;
}

} // namespace tw::util
