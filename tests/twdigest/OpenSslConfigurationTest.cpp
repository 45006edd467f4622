// The Windows build's OpenSSL reads nothing that a user can put in its way:
// no configuration file, and no folder of its own on the drive the tool
// runs from.
#include "OpenSslConfiguration.h"

#include "TempDir.h"
#include "TestFiles.h"

#include <Poco/Environment.h>

#include <gtest/gtest.h>

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <string>

using namespace tw::util;

TEST(OpenSslConfigurationTest, OpenSslsOwnFolderIsFixedOnTheSystemDrive)
{
    EXPECT_EQ(std::string("OPENSSLDIR: \"C:/Program Files/Common Files/SSL\""), OpenSSL_version(OPENSSL_DIR));
    EXPECT_EQ(std::string("MODULESDIR: \"C:/Program Files/Common Files/SSL/ossl-modules\""),
              OpenSSL_version(OPENSSL_MODULES_DIR));
}

TEST(OpenSslConfigurationTest, AConfigurationNamedByTheUserIsNeverRead)
{
    tw::test::TempDir dir;
    // Read, it would leave no protocol that the tool speaks.
    tw::test::writeFile(dir / "openssl.cnf", "openssl_conf = init\n[init]\nssl_conf = ssl\n"
                                             "[ssl]\nsystem_default = tls\n[tls]\nMaxProtocol = TLSv1.1\n");
    Poco::Environment::set("OPENSSL_CONF", dir / "openssl.cnf");

    OpenSslConfiguration::settle();
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());

    ASSERT_NE(nullptr, context);
    EXPECT_EQ(0, SSL_CTX_get_max_proto_version(context)) << "the configuration was read";
    SSL_CTX_free(context);
}
