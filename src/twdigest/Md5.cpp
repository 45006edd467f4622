#include "Md5.h"

#include "OpenSslConfiguration.h"

#include <Poco/Crypto/DigestEngine.h>
#include <Poco/Crypto/OpenSSLInitializer.h>
#include <Poco/Exception.h>
#include <Poco/MD5Engine.h>

namespace tw::util {

namespace {

/// OpenSSL's MD5, which runs at the speed of the system's md5sum where
/// POCO's portable one is about a third slower; POCO's when OpenSSL offers
/// none (a FIPS-only configuration). Both give the same digest.
std::unique_ptr<Poco::DigestEngine> newMd5Engine()
{
    // POCO counts the users of OpenSSL and tears its state down each time
    // the count falls to zero; the check's threads make and drop engines at
    // once, so one use is held for the whole process and the count never
    // falls there while they hash.
    OpenSslConfiguration::settle();
    static const Poco::Crypto::OpenSSLInitializer heldForTheProcess;
    try {
        return std::make_unique<Poco::Crypto::DigestEngine>("MD5");
    } catch (const Poco::Exception&) {
        return std::make_unique<Poco::MD5Engine>();
    }
}

} // namespace

Md5::Md5() : digestEngine(newMd5Engine()) {}

Md5::~Md5() = default;

void Md5::update(const char* data, std::size_t size)
{
    digestEngine->update(data, size);
}

std::string Md5::hex()
{
    return Poco::DigestEngine::digestToHex(digestEngine->digest());
}

} // namespace tw::util
