#include "SystemTrust.h"

#include <Poco/Net/SSLException.h>

#include <windows.h>

#include <wincrypt.h>
// Windows' certificate header names macros after OpenSSL's types, of which
// only OpenSSL's are meant here.
#undef X509_NAME
#undef X509_EXTENSIONS
#undef PKCS7_ISSUER_AND_SERIAL
#undef PKCS7_SIGNER_INFO
#undef OCSP_REQUEST
#undef OCSP_RESPONSE

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <array>
#include <memory>
#include <set>
#include <vector>

namespace tw::util::SystemTrust {

namespace {

enum class Role
{
    /// Trusted as an end of a chain.
    Authority,
    /// Only a link of a chain that must end at an authority.
    Intermediate,
};

using Fingerprint = std::array<unsigned char, 32>;
/// The certificates Windows refuses whoever issued them, by SHA-256 of
/// their DER form.
using Fingerprints = std::set<Fingerprint>;

Fingerprint fingerprintOf(X509* certificate)
{
    Fingerprint digest{};
    unsigned int length = 0;
    X509_digest(certificate, EVP_sha256(), digest.data(), &length);
    return digest;
}

bool isSelfSigned(X509* certificate)
{
    return X509_check_issued(certificate, certificate) == X509_V_OK;
}

/// The certificates of one system store, in OpenSSL's form; the caller
/// frees them.
std::vector<X509*> readStore(const wchar_t* storeName)
{
    std::vector<X509*> certificates;
    HCERTSTORE store = CertOpenSystemStoreW(0, storeName);
    if (store == nullptr)
        return certificates;
    const CERT_CONTEXT* entry = nullptr;
    while ((entry = CertEnumCertificatesInStore(store, entry)) != nullptr) {
        if (entry->dwCertEncodingType != X509_ASN_ENCODING)
            continue;
        const unsigned char* der = entry->pbCertEncoded;
        if (X509* certificate = d2i_X509(nullptr, &der, static_cast<long>(entry->cbCertEncoded)))
            certificates.push_back(certificate);
    }
    CertCloseStore(store, 0);
    return certificates;
}

Fingerprints readDisallowed()
{
    Fingerprints disallowed;
    for (X509* certificate : readStore(L"Disallowed")) {
        disallowed.insert(fingerprintOf(certificate));
        X509_free(certificate);
    }
    return disallowed;
}

/// Adds the certificates of one system store that Windows does not
/// refuse; returns how many.
int addStore(X509_STORE* trusted, const wchar_t* storeName, Role role, const Fingerprints& disallowed)
{
    int added = 0;
    for (X509* certificate : readStore(storeName)) {
        // OpenSSL ends a chain only at a self-signed certificate of its
        // store, so an intermediate there helps build chains without being
        // trusted itself; a self-signed one in the intermediate store is no
        // authority Windows trusts, and is left out.
        const bool fits = role == Role::Authority || !isSelfSigned(certificate);
        if (fits && disallowed.count(fingerprintOf(certificate)) == 0) {
            X509_STORE_add_cert(trusted, certificate);
            ++added;
        }
        X509_free(certificate);
    }
    // A certificate that two stores hold is refused the second time; that
    // is no error of ours.
    ERR_clear_error();
    return added;
}

/// The fingerprints live as long as the context that checks with them.
int disallowedIndex()
{
    static const int index = SSL_CTX_get_ex_new_index(
        0, nullptr, nullptr, nullptr, [](void*, void* data, CRYPTO_EX_DATA*, int, long, void*) {
            delete static_cast<Fingerprints*>(data);
        });
    return index;
}

/// OpenSSL's own check, then no certificate of the chain it built may be
/// one that Windows refuses: a server or intermediate certificate put in
/// "Disallowed" after a leak is refused although its root is trusted.
int verifyRefusingDisallowed(X509_STORE_CTX* check, void* data)
{
    const int verified = X509_verify_cert(check);
    if (verified <= 0)
        return verified;
    const auto& disallowed = *static_cast<const Fingerprints*>(data);
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(check);
    for (int depth = 0; depth < sk_X509_num(chain); ++depth) {
        X509* certificate = sk_X509_value(chain, depth);
        if (disallowed.count(fingerprintOf(certificate)) != 0) {
            X509_STORE_CTX_set_error_depth(check, depth);
            X509_STORE_CTX_set_current_cert(check, certificate);
            X509_STORE_CTX_set_error(check, X509_V_ERR_CERT_REJECTED);
            return 0;
        }
    }
    return verified;
}

} // namespace

void trustSystemAuthorities(SSL_CTX* context)
{
    auto disallowed = std::make_unique<Fingerprints>(readDisallowed());
    X509_STORE* trusted = SSL_CTX_get_cert_store(context);
    if (addStore(trusted, L"ROOT", Role::Authority, *disallowed) == 0)
        throw Poco::Net::SSLException("Cannot read the authorities of the Windows certificate store");
    addStore(trusted, L"CA", Role::Intermediate, *disallowed);
    if (!SSL_CTX_set_ex_data(context, disallowedIndex(), disallowed.get()))
        throw Poco::Net::SSLException("Cannot keep the certificates that Windows refuses");
    SSL_CTX_set_cert_verify_callback(context, verifyRefusingDisallowed, disallowed.release());
}

} // namespace tw::util::SystemTrust
