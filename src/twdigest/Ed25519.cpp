/*
 * Makes Ed25519 keys, signs messages and checks signatures through OpenSSL's EVP calls. The
 * functions that make or take a private key throw when something fails, while verify() turns every
 * failure into false. Each of these entry points creates an ErrorQueueCleaner before it calls
 * OpenSSL, and the smart pointers with the deleters below free OpenSSL's objects on every way out.
 */
#include "Ed25519.h"

#include "Base64.h"
#include "OpenSslConfiguration.h"

#include <Poco/Exception.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <limits>
#include <memory>

namespace tw::util::Ed25519 {

namespace {

const std::size_t PUBLIC_KEY_BYTES = 32;
const std::size_t SIGNATURE_BYTES = 64;

struct FreeKey
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct FreeKeyContext
{
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct FreeDigestContext
{
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct FreeBio
{
    void operator()(BIO* bio) const { BIO_free(bio); }
};

using Key = std::unique_ptr<EVP_PKEY, FreeKey>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, FreeKeyContext>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, FreeDigestContext>;
using Bio = std::unique_ptr<BIO, FreeBio>;

/// OpenSSL's queue of errors is per thread and read by the TLS code too:
/// a failure here must not show up as the cause of a later one there.
class ErrorQueueCleaner
{
public:
    // Settling the configuration belongs to construction, so the cleaner has to be the first local
    // of a function that uses OpenSSL. Being first it is also destroyed last, and so clears errors
    // left while keys and contexts are freed.
    ErrorQueueCleaner() { OpenSslConfiguration::settle(); }
    ~ErrorQueueCleaner() { ERR_clear_error(); }
    ErrorQueueCleaner(const ErrorQueueCleaner&) = delete;
    ErrorQueueCleaner& operator=(const ErrorQueueCleaner&) = delete;
};

/// Refuses a passphrase: an encrypted key is not one this tool uses, and
/// OpenSSL's default would ask on the terminal.
int noPassphrase(char*, int, int, void*)
{
    return -1;
}

/// The message names the kind of text expected, never the text itself.
[[noreturn]] void refuseKey()
{
    throw Poco::DataFormatException("Not an Ed25519 private key in PEM form");
}

// Parses the PEM text into a key the caller owns. Unreadable, encrypted and oversized text all end
// in refuseKey(), as does a valid key of another kind.
Key readPrivateKey(const std::string& privateKeyPem)
{
    // The buffer's length is passed as an int, and OpenSSL takes a negative one to mean text ended
    // by a null, so a larger size must not reach the cast.
    if (privateKeyPem.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        refuseKey();
    // The BIO reads the caller's string in place without copying it, so the string has to outlive
    // the BIO.
    Bio bio(BIO_new_mem_buf(privateKeyPem.data(), static_cast<int>(privateKeyPem.size())));
    if (!bio)
        throw Poco::SystemException("OpenSSL could not read a private key");
    Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr));
    // The PEM reader accepts RSA, EC and other keys too, hence the check of the kind.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        refuseKey();
    return key;
}

std::string publicKeyBytes(EVP_PKEY* key)
{
    std::string bytes(PUBLIC_KEY_BYTES, '\0');
    // Goes in as the room available and comes back as the bytes written, which must still be 32.
    std::size_t length = bytes.size();
    if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(&bytes[0]), &length) != 1 ||
        length != PUBLIC_KEY_BYTES)
        refuseKey();
    return bytes;
}

// Expects raw bytes whose sizes verify() has already checked. A key that cannot be loaded counts
// as a signature that does not match.
bool verifyBytes(const std::string& publicKey, const std::string& message, const std::string& signature)
{
    Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                        reinterpret_cast<const unsigned char*>(publicKey.data()), publicKey.size()));
    DigestContext context(EVP_MD_CTX_new());
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Only 1 means a match: a mismatch gives 0 and other errors may give a negative value, which
    // would be true if taken as a bool.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

} // namespace

std::string generatePrivateKeyPem()
{
    const ErrorQueueCleaner cleaner;
    KeyContext context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY* made = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &made) != 1)
        throw Poco::SystemException("OpenSSL could not make an Ed25519 key");
    // Takes ownership at once, so that the key is freed even when writing it below throws.
    const Key key(made);
    // A memory buffer that OpenSSL wipes when it frees it.
    Bio bio(BIO_new(BIO_s_secmem()));
    // No cipher and no passphrase are given, so the PEM is unencrypted, the only form
    // readPrivateKey() takes back.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw Poco::SystemException("OpenSSL could not write an Ed25519 key");
    char* data = nullptr;
    // data points into the BIO's own memory, so the string must copy it before bio goes out of
    // scope.
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

std::string publicKeyOf(const std::string& privateKeyPem)
{
    const ErrorQueueCleaner cleaner;
    const Key key = readPrivateKey(privateKeyPem);
    return Base64::encode(publicKeyBytes(key.get()));
}

std::string sign(const std::string& privateKeyPem, const std::string& message)
{
    const ErrorQueueCleaner cleaner;
    const Key key = readPrivateKey(privateKeyPem);
    DigestContext context(EVP_MD_CTX_new());
    std::string signature(SIGNATURE_BYTES, '\0');
    std::size_t length = signature.size();
    // Ed25519 hashes the message itself: no digest is named, and it is
    // signed in one go.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(&signature[0]), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
        length != SIGNATURE_BYTES)
        throw Poco::SystemException("OpenSSL could not sign with an Ed25519 key");
    return Base64::encode(signature);
}

// The try block encloses the cleaner and the decoding as well, so that even a failed allocation
// comes out as false.
bool verify(const std::string& publicKeyBase64, const std::string& message, const std::string& signatureBase64)
{
    try {
        const ErrorQueueCleaner cleaner;
        std::string publicKey;
        std::string signature;
        // Both texts must decode to exactly 32 and 64 bytes before OpenSSL sees them.
        if (!Base64::decode(publicKeyBase64, publicKey) || publicKey.size() != PUBLIC_KEY_BYTES ||
            !Base64::decode(signatureBase64, signature) || signature.size() != SIGNATURE_BYTES)
            return false;
        return verifyBytes(publicKey, message, signature);
    } catch (...) {
        return false;
    }
}

} // namespace tw::util::Ed25519
