#pragma once

#include <string>
#include <vector>

namespace tw::test {

/// A certificate authority of the tests' own, made with the openssl command
/// line: its key and certificate live in a folder the caller owns, and it
/// issues server certificates for the host names a test needs.
class TestPki
{
public:
    /// A server certificate and its private key, both PEM files.
    struct Issued
    {
        std::string certificateFile;
        std::string keyFile;
    };

    /// Makes a new authority named commonName in dir (created when missing).
    /// Throws std::runtime_error when openssl fails.
    explicit TestPki(const std::string& dir, const std::string& commonName = "Duzivedi Test Authority");

    /// An authority made earlier (its key and certificate, PEM files), for
    /// a certificate that is built into a program; issued certificates go
    /// to dir (created when missing). Throws std::runtime_error when either
    /// file is missing.
    TestPki(const std::string& dir, const std::string& authorityKeyFile, const std::string& authorityCertificateFile);

    /// The authority's certificate: the file, and its PEM text.
    const std::string& authorityCertificateFile() const { return caCertificate; }
    std::string authorityPem() const;

    /// A server certificate signed by this authority for hostNames, each a
    /// DNS name or an IP address (all go into the subject alternative
    /// names, the first is also the common name). Files are named after
    /// stem. Throws std::runtime_error when openssl fails.
    Issued issueServerCertificate(const std::string& stem, const std::vector<std::string>& hostNames);

private:
    std::string dir;
    std::string caKey;
    std::string caCertificate;
    int nextSerial = 1000;
};

} // namespace tw::test
