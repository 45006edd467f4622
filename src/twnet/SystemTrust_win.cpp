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

namespace tw::util::SystemTrust {

namespace {

enum class Role
{
    /// Trusted as an end of a chain.
    Authority,
    /// Only a link of a chain that must end at an authority.
    Intermediate,
};

bool isSelfSigned(X509* certificate)
{
    return X509_check_issued(certificate, certificate) == X509_V_OK;
}

/// Adds the certificates of one system store; returns how many.
int addStore(X509_STORE* trusted, const wchar_t* storeName, Role role)
{
    HCERTSTORE store = CertOpenSystemStoreW(0, storeName);
    if (store == nullptr)
        return 0;
    int added = 0;
    const CERT_CONTEXT* entry = nullptr;
    while ((entry = CertEnumCertificatesInStore(store, entry)) != nullptr) {
        if (entry->dwCertEncodingType != X509_ASN_ENCODING)
            continue;
        const unsigned char* der = entry->pbCertEncoded;
        X509* certificate = d2i_X509(nullptr, &der, static_cast<long>(entry->cbCertEncoded));
        if (certificate == nullptr)
            continue;
        // OpenSSL ends a chain only at a self-signed certificate of its
        // store, so an intermediate there helps build chains without being
        // trusted itself; a self-signed one in the intermediate store is no
        // authority Windows trusts, and is left out.
        if (role == Role::Authority || !isSelfSigned(certificate)) {
            X509_STORE_add_cert(trusted, certificate);
            ++added;
        }
        X509_free(certificate);
    }
    CertCloseStore(store, 0);
    // A certificate that two stores hold is refused the second time; that
    // is no error of ours.
    ERR_clear_error();
    return added;
}

} // namespace

void trustSystemAuthorities(SSL_CTX* context)
{
    X509_STORE* trusted = SSL_CTX_get_cert_store(context);
    if (addStore(trusted, L"ROOT", Role::Authority) == 0)
        throw Poco::Net::SSLException("Cannot read the authorities of the Windows certificate store");
    addStore(trusted, L"CA", Role::Intermediate);
}

} // namespace tw::util::SystemTrust
