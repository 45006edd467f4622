#include "ClientTls.h"

#include "BuildSettings.h"
#include "OpenSslConfiguration.h"
#include "SystemTrust.h"

#include <Poco/Net/RejectCertificateHandler.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/SSLManager.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <mutex>
#include <optional>

namespace tw::util::ClientTls {

namespace {

const int VERIFICATION_DEPTH = 9;
const std::size_t READ_BUFFER_SIZE = 64 * 1024;
// Suites without authentication (aNULL) or without encryption (eNULL) are
// left out: a server that is not the update folder could offer them.
const char* const CIPHER_LIST = "ALL:!ADH:!aNULL:!eNULL:!LOW:!EXP:!MD5:@STRENGTH";

struct TrustOverride
{
    std::mutex mutex;
    std::optional<std::string> pem;
};

TrustOverride& trustOverride()
{
    static TrustOverride instance;
    return instance;
}

std::string trustedAuthoritiesPem()
{
    TrustOverride& trust = trustOverride();
    std::lock_guard<std::mutex> lock(trust.mutex);
    return trust.pem ? *trust.pem : BuildSettings::trustedAuthoritiesPem();
}

/// Adds every certificate of the PEM text to the context's store; returns
/// how many there were.
int addAuthorities(SSL_CTX* sslContext, const std::string& pem)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                  &BIO_free);
    if (!bio)
        throw Poco::Net::SSLException("Cannot read the trusted authorities");
    X509_STORE* store = SSL_CTX_get_cert_store(sslContext);
    int added = 0;
    while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, certificate);
        X509_free(certificate);
        ++added;
    }
    // The loop ends on "no start line", which is not an error of ours.
    ERR_clear_error();
    return added;
}

/// A package arrives as a stream of 16 KiB records, which OpenSSL reads by
/// default with two system calls each (header, then body). Reading ahead
/// into a larger buffer takes several records per call.
void readRecordsInBulk(SSL_CTX* sslContext)
{
    SSL_CTX_set_default_read_buffer_len(sslContext, READ_BUFFER_SIZE);
    SSL_CTX_set_read_ahead(sslContext, 1);
}

Poco::Net::Context::Ptr newContext(const std::string& pem)
{
    Poco::Net::Context::Params params;
    params.verificationMode = Poco::Net::Context::VERIFY_STRICT;
    params.verificationDepth = VERIFICATION_DEPTH;
    // The trusted authorities are added below, never from OpenSSL's
    // compiled-in folders: on Windows those lie on whatever drive the tool
    // was started from, where a user can create them.
    params.loadDefaultCAs = false;
    params.cipherList = CIPHER_LIST;
    Poco::Net::Context::Ptr context = new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params);
    context->requireMinimumProtocol(Poco::Net::Context::PROTO_TLSV1_2);
    context->enableExtendedCertificateVerification(true);
    readRecordsInBulk(context->sslContext());
    if (pem.empty())
        SystemTrust::trustSystemAuthorities(context->sslContext());
    else if (addAuthorities(context->sslContext(), pem) == 0)
        throw Poco::Net::SSLException("No certificate in the trusted authorities");
    return context;
}

/// POCO's default handler for a failing certificate asks on the console (or
/// needs an application object); ours rejects it outright.
void installRejectingHandlerOnce(const Poco::Net::Context::Ptr& context)
{
    static std::once_flag once;
    std::call_once(once, [&context] {
        Poco::Net::SSLManager::instance().initializeClient(
            Poco::Net::SSLManager::PrivateKeyPassphraseHandlerPtr(),
            Poco::Net::SSLManager::InvalidCertificateHandlerPtr(new Poco::Net::RejectCertificateHandler(false)),
            context);
    });
}

} // namespace

Poco::Net::Context::Ptr createContext()
{
    OpenSslConfiguration::settle();
    Poco::Net::Context::Ptr context = newContext(trustedAuthoritiesPem());
    installRejectingHandlerOnce(context);
    return context;
}

void requirePeerCertificate(const Poco::Net::StreamSocket& connection)
{
    // POCO's host-name check passes a server that shows no certificate at
    // all, as under an anonymous suite, so its absence is caught here.
    if (!Poco::Net::SecureStreamSocket(connection).havePeerCertificate())
        throw Poco::Net::SSLException("The server presented no certificate");
}

void overrideTrustedAuthorities(const std::string& pem)
{
    TrustOverride& trust = trustOverride();
    std::lock_guard<std::mutex> lock(trust.mutex);
    trust.pem = pem;
}

} // namespace tw::util::ClientTls
