/*
 * Builds throwaway X.509 material by running the openssl program. One constructor makes a
 * self-signed authority and the other adopts existing files. Both leave the key and certificate
 * paths that issueServerCertificate later signs with. Issuing goes from an extensions file and a
 * signing request to the signed certificate, all sharing one stem in the folder.
 */
#include "TestPki.h"

#include "ProcessRun.h"
#include "TestFiles.h"

#include <Poco/File.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Path.h>

#include <stdexcept>

namespace tw::test {

namespace {

void runOpenssl(const std::vector<std::string>& args)
{
    const ProcessResult result = runProcess("openssl", args);
    if (result.exitCode != 0)
        throw std::runtime_error("openssl failed: " + result.err);
}

std::string subjectAltNames(const std::vector<std::string>& hostNames)
{
    std::string names;
    for (const std::string& name : hostNames) {
        Poco::Net::IPAddress address;
        names += names.empty() ? "" : ",";
        names += (Poco::Net::IPAddress::tryParse(name, address) ? "IP:" : "DNS:") + name;
    }
    return names;
}

// Elliptic-curve keys: quick to make, so every test can have fresh ones.
const std::vector<std::string> NEW_KEY = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};

// Takes first by value, so the shared NEW_KEY list can be passed without being changed.
std::vector<std::string> concat(std::vector<std::string> first, const std::vector<std::string>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

} // namespace

// makeDirectory ends dir with a separator, which the plain concatenations of file names here and
// in issueServerCertificate rely on. dir must stay declared before the two paths built from it.
TestPki::TestPki(const std::string& folder, const std::string& commonName)
    : dir(Poco::Path(folder).makeDirectory().toString())
    , caKey(dir + "authority.key")
    , caCertificate(dir + "authority.pem")
{
    Poco::File(dir).createDirectories();
    runOpenssl(concat({"req", "-x509"}, concat(NEW_KEY, {"-keyout", caKey, "-out", caCertificate, "-days", "3",
                                                          "-subj", "/CN=" + commonName, "-addext",
                                                          "basicConstraints=critical,CA:TRUE", "-addext",
                                                          "keyUsage=critical,keyCertSign,cRLSign"})));
}

TestPki::TestPki(const std::string& folder, const std::string& authorityKeyFile,
                 const std::string& authorityCertificateFile)
    : dir(Poco::Path(folder).makeDirectory().toString()), caKey(authorityKeyFile), caCertificate(authorityCertificateFile)
{
    // Checked before the folder is created, so a failure leaves nothing behind.
    if (!exists(caKey) || !exists(caCertificate))
        throw std::runtime_error("no authority at " + caCertificate);
    Poco::File(dir).createDirectories();
}

std::string TestPki::authorityPem() const
{
    return readFile(caCertificate);
}

TestPki::Issued TestPki::issueServerCertificate(const std::string& stem, const std::vector<std::string>& hostNames)
{
    if (hostNames.empty())
        throw std::runtime_error("a server certificate needs a host name");
    Issued issued{dir + stem + ".pem", dir + stem + ".key"};
    const std::string request = dir + stem + ".csr";
    const std::string extensions = dir + stem + ".ext";
    // The extensions are given at signing time, because openssl x509 does not copy them from a
    // request by default.
    writeFile(extensions, "basicConstraints=CA:FALSE\n"
                          "keyUsage=critical,digitalSignature,keyEncipherment\n"
                          "extendedKeyUsage=serverAuth\n"
                          "subjectAltName=" +
                              subjectAltNames(hostNames) + "\n");
    runOpenssl(concat({"req", "-new"},
                      concat(NEW_KEY, {"-keyout", issued.keyFile, "-out", request, "-subj", "/CN=" + hostNames[0]})));
    // Serials count up from 1000 within this object, so its certificates stay distinguishable
    // under one issuer.
    runOpenssl({"x509", "-req", "-in", request, "-CA", caCertificate, "-CAkey", caKey, "-set_serial",
                std::to_string(nextSerial++), "-days", "3", "-extfile", extensions, "-out", issued.certificateFile});
    return issued;
}

} // namespace tw::test
