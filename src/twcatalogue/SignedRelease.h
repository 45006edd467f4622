#pragma once

#include <Poco/Exception.h>
#include <Poco/Types.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace tw::updater {

/// A twupdate.sig that is not well-formed, is cut off, or whose signature
/// verifies with none of the keys the reader trusts.
POCO_DECLARE_EXCEPTION(, SignatureException, Poco::DataFormatException)

/// A file's SHA-256 and size as the signature vouches for them.
struct SignedFile
{
    /// 64 lower-case hex digits.
    std::string sha256;
    Poco::Int64 size = 0;

    bool operator==(const SignedFile&) const;
};

/// The signed statement "twupdate.sig" of an update folder. The file is
/// text, each line ended by a line feed, fields separated by one blank, a
/// package's name last so that it may hold blanks:
///
///     twupdate.sig 1
///     release <1 to 2^63-1>
///     signed <YYYY-MM-DDTHH:MM:SSZ>
///     catalogue <sha256> <size>
///     files <sha256> <size>
///     package <sha256> <size> <name>     (sorted by name, each once)
///     end <number of package lines>
///     signature <base64 of the Ed25519 signature>
///
/// The signature covers every byte before its own line. Numbers carry no
/// leading zeros, so that one statement has one text only.
class SignedRelease
{
public:
    /// Only grows from one publication to the next, so that a folder
    /// served again after a newer one was seen can be told apart.
    Poco::UInt64 release = 0;
    /// UTC, "2026-12-18T05:30:00Z".
    std::string signedAt;
    /// twupdate.info
    SignedFile catalogue;
    /// twupdate.files
    SignedFile fileList;
    /// By package name as in the catalogue.
    std::map<std::string, SignedFile> packages;

    /// The text the signature covers: every line before the signature's.
    std::string statement() const;

    /// The whole file: the statement, then the line "signature <base64>".
    /// Throws Poco::DataFormatException for a text that is no Ed25519
    /// private key, Poco::InvalidArgumentException for a statement that
    /// parse() would refuse (release 0, a digest that is not 64 lower-case
    /// hex digits, a name with a control character, ...).
    std::string signedWith(const std::string& privateKeyPem) const;

    /// Reads a whole twupdate.sig and returns the statement when its
    /// signature verifies with any of publicKeys (base64 as
    /// Ed25519::publicKeyOf gives). Throws SignatureException for a file
    /// that is not well-formed, is cut off, is longer than MAX_BYTES, or
    /// whose signature verifies with none of the keys (none given
    /// included).
    static SignedRelease readVerified(const std::string& fileText, const std::vector<std::string>& publicKeys);

    /// The statement of a file without checking its signature (for messages
    /// that tell what a folder claims, and for the fuzz target). Throws
    /// SignatureException when the file is not well-formed.
    static SignedRelease parse(const std::string& fileText);

    bool operator==(const SignedRelease&) const;

    /// Larger than any catalogue of packages a folder could carry; a longer
    /// file is refused before it is read.
    static constexpr std::size_t MAX_BYTES = 4 * 1024 * 1024;
};

} // namespace tw::updater
