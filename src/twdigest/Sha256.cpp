/*
 * Feeds bytes into one OpenSSL context that lives as long as the object; hex() finalises it,
 * initialises it again at once, since a finalised context takes no more bytes, and then spells the
 * digest out.
 */
#include "Sha256.h"

#include "OpenSslConfiguration.h"

#include <Poco/Exception.h>

#include <openssl/err.h>
#include <openssl/evp.h>

namespace tw::util {

struct Sha256::Context
{
    EVP_MD_CTX* digest = nullptr;

    Context()
    {
        OpenSslConfiguration::settle();
        digest = EVP_MD_CTX_new();
        // A constructor that throws gets no destructor call, so the context is freed here;
        // EVP_MD_CTX_free accepts the null of a failed allocation.
        if (digest == nullptr || !restart()) {
            EVP_MD_CTX_free(digest);
            ERR_clear_error();
            throw Poco::SystemException("OpenSSL offers no SHA-256");
        }
    }

    ~Context() { EVP_MD_CTX_free(digest); }

    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    bool restart() { return EVP_DigestInit_ex(digest, EVP_sha256(), nullptr) == 1; }
};

Sha256::Sha256() : context(std::make_unique<Context>()) {}

Sha256::~Sha256() = default;

void Sha256::update(const char* data, std::size_t size)
{
    // Only a context that was never initialised makes OpenSSL refuse; the
    // constructor rules that out.
    EVP_DigestUpdate(context->digest, data, size);
}

std::string Sha256::hex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context->digest, digest, &length);
    context->restart();
    static const char DIGITS[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        // The high half comes first: 0xa7 gives 'a', then '7'.
        text += DIGITS[digest[i] >> 4];
        text += DIGITS[digest[i] & 0x0f];
    }
    return text;
}

} // namespace tw::util
