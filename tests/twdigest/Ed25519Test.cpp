#include "Base64.h"
#include "Ed25519.h"

#include <Poco/Exception.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Ed25519 = tw::util::Ed25519;

namespace {

std::string base64OfHex(const std::string& hex)
{
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return tw::util::Base64::encode(bytes);
}

/// The PEM text that OpenSSL writes for a key, encrypted when a passphrase
/// is given; the keys are made here, for the test's run only.
std::string pemOf(EVP_PKEY* key, bool publicOnly, const char* passphrase = nullptr)
{
    BIO* bio = BIO_new(BIO_s_mem());
    if (publicOnly)
        PEM_write_bio_PUBKEY(bio, key);
    else if (passphrase != nullptr)
        PEM_write_bio_PKCS8PrivateKey(bio, key, EVP_aes_256_cbc(), nullptr, 0, nullptr,
                                      const_cast<char*>(passphrase));
    else
        PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return pem;
}

std::string newKeyPem(const char* type, bool publicOnly, const char* passphrase = nullptr)
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, type);
    const std::string pem = pemOf(key, publicOnly, passphrase);
    EVP_PKEY_free(key);
    return pem;
}

} // namespace

TEST(Ed25519Test, AGeneratedKeySignsWhatItsPublicKeyVerifies)
{
    const std::string key = Ed25519::generatePrivateKeyPem();
    const std::string other = Ed25519::generatePrivateKeyPem();
    EXPECT_EQ(0u, key.find("-----BEGIN PRIVATE KEY-----\n"));
    EXPECT_NE(key, other);

    const std::string publicKey = Ed25519::publicKeyOf(key);
    EXPECT_EQ(44u, publicKey.size());
    EXPECT_EQ(publicKey, Ed25519::publicKeyOf(key));
    const std::string message("twupdate\0.sig", 13);
    const std::string signature = Ed25519::sign(key, message);
    EXPECT_EQ(88u, signature.size());
    // Ed25519 signs without randomness: the same message, the same signature.
    EXPECT_EQ(signature, Ed25519::sign(key, message));

    EXPECT_TRUE(Ed25519::verify(publicKey, message, signature));
    EXPECT_FALSE(Ed25519::verify(publicKey, message.substr(1), signature));
    EXPECT_FALSE(Ed25519::verify(Ed25519::publicKeyOf(other), message, signature));
    EXPECT_FALSE(Ed25519::verify(publicKey, message, Ed25519::sign(other, message)));
}

// RFC 8032's first two test vectors: the signatures of any Ed25519
// implementation verify.
TEST(Ed25519Test, TheStandardsVectorsVerify)
{
    EXPECT_TRUE(Ed25519::verify(base64OfHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"), "",
                                base64OfHex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a"
                                            "33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b")));
    EXPECT_TRUE(Ed25519::verify(base64OfHex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"), "\x72",
                                base64OfHex("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e"
                                            "15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00")));
}

TEST(Ed25519Test, AMalformedKeyOrSignatureNeverVerifies)
{
    const std::string key = Ed25519::generatePrivateKeyPem();
    const std::string publicKey = Ed25519::publicKeyOf(key);
    const std::string signature = Ed25519::sign(key, "m");
    ASSERT_TRUE(Ed25519::verify(publicKey, "m", signature));

    const std::string shortKey = tw::util::Base64::encode(std::string(31, 'k'));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {publicKey + "\n", signature},
        {" " + publicKey, signature},
        {publicKey.substr(0, 43), signature},
        {shortKey, signature},
        {tw::util::Base64::encode(std::string(33, 'k')), signature},
        {"", signature},
        {"not base64 at all!", signature},
        {publicKey, signature + "\n"},
        {publicKey, "\t" + signature},
        {publicKey, signature.substr(0, 86)},
        {publicKey, tw::util::Base64::encode(std::string(63, 's'))},
        {publicKey, tw::util::Base64::encode(std::string(65, 's'))},
        {publicKey, std::string(88, '=')},
        {publicKey, ""},
        {signature, publicKey},
    };
    for (const auto& [keyText, signatureText] : cases)
        EXPECT_FALSE(Ed25519::verify(keyText, "m", signatureText)) << "[" << keyText << "] [" << signatureText << "]";
}

TEST(Ed25519Test, ATextThatIsNoEd25519PrivateKeyIsRefused)
{
    const std::string key = Ed25519::generatePrivateKeyPem();
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"empty", ""},
        {"prose", "a key, surely"},
        {"cut off", key.substr(0, key.size() / 2)},
        {"public key", newKeyPem("ED25519", true)},
        {"encrypted", newKeyPem("ED25519", false, "passphrase")},
        {"another algorithm", newKeyPem("X25519", false)},
    };
    for (const auto& [what, text] : texts) {
        for (int operation = 0; operation < 2; ++operation) {
            try {
                if (operation == 0)
                    Ed25519::publicKeyOf(text);
                else
                    Ed25519::sign(text, "m");
                ADD_FAILURE() << what << " was taken for a key";
            } catch (const Poco::DataFormatException& e) {
                // The message never repeats what it was given.
                EXPECT_EQ(std::string::npos, e.displayText().find("BEGIN")) << what;
            }
        }
    }
}
