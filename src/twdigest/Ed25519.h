#pragma once

#include <string>

namespace tw::util::Ed25519 {

// Keys and signatures as the update folder's signature uses them. A private
// key travels as PKCS#8 PEM text, a public key and a signature as base64
// (standard alphabet, padded) of their raw 32 and 64 bytes. Nothing here
// logs or puts a private key into an exception's message.

/// A new private key as PKCS#8 PEM text. Throws Poco::SystemException when
/// OpenSSL cannot make one.
std::string generatePrivateKeyPem();

/// The public key of a private key. Throws Poco::DataFormatException for a
/// text that is no unencrypted Ed25519 private key.
std::string publicKeyOf(const std::string& privateKeyPem);

/// The signature of message. Throws Poco::DataFormatException for a text
/// that is no unencrypted Ed25519 private key.
std::string sign(const std::string& privateKeyPem, const std::string& message);

/// Whether signatureBase64 is the signature of message by the key. Never
/// throws: false for a key or signature that is not exactly the base64 of
/// the right number of bytes (blanks and line breaks around it included).
bool verify(const std::string& publicKeyBase64, const std::string& message, const std::string& signatureBase64);

} // namespace tw::util::Ed25519
