/*
 * Covers the signed text that states a release: its number, time, and the digest and size of
 * catalogue, file list and packages. signedWith() writes the statement and appends a signature
 * line; parse() checks only the form, while readVerified() also needs a signature by one of the
 * given public keys. The fixture signs one sample release, and most tests alter that text and
 * expect a refusal. Writer and reader follow the same rules, so a statement the reader would
 * refuse is not signed in the first place.
 */
#include "Ed25519.h"
#include "SignedRelease.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using tw::updater::SignatureException;
using tw::updater::SignedFile;
using tw::updater::SignedRelease;

namespace {

const std::string SHA_A = "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb";
const std::string SHA_B = "3e23e8160039594a33894f6564e1b1348bbd7a0088d42c4acb73eeaed59c009d";

// Exercises the edges of the format: the largest size, 9223372036854775807 or 2^63-1, a size of 0,
// and names with blanks, brackets and a letter outside ASCII. The packages are added in an order
// other than the one in which they are written.
SignedRelease sampleRelease()
{
    SignedRelease release;
    release.release = 42;
    release.signedAt = "2026-12-18T05:30:00Z";
    release.catalogue = {SHA_A, 1234};
    release.fileList = {SHA_B, 0};
    release.packages["Tidewell-launcher.zip"] = {SHA_B, 9223372036854775807};
    release.packages["Tidewell runtime (x64).zip"] = {SHA_A, 1};
    release.packages["Tidéwell.app.zip"] = {SHA_A, 77};
    return release;
}

// Each test gets a new fixture object and so a new key pair; no signature carries over from one
// test to another.
class SignedReleaseTest : public testing::Test
{
protected:
    // Keys of this run only.
    const std::string key = tw::util::Ed25519::generatePrivateKeyPem();
    // Members are initialised in the order they are declared, so key has to stay above the two
    // that are derived from it.
    const std::string publicKey = tw::util::Ed25519::publicKeyOf(key);
    const std::string signedText = sampleRelease().signedWith(key);
};

// Replaces the first occurrence only, which several cases rely on. A from that is not found is
// reported as a failure, because the unchanged text would otherwise be tested in place of the
// intended one.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

} // namespace

TEST_F(SignedReleaseTest, ASignedFileReadsBackAsTheSameStatement)
{
    // Packages are written in byte order of their names: a blank (0x20) comes before the hyphen
    // (0x2D), and the first byte of é in UTF-8 (0xC3) after the plain letter e. The end line
    // counts the packages only.
    EXPECT_EQ("twupdate.sig 1\n"
              "release 42\n"
              "signed 2026-12-18T05:30:00Z\n"
              "catalogue " + SHA_A + " 1234\n"
              "files " + SHA_B + " 0\n"
              "package " + SHA_A + " 1 Tidewell runtime (x64).zip\n"
              "package " + SHA_B + " 9223372036854775807 Tidewell-launcher.zip\n"
              "package " + SHA_A + " 77 Tidéwell.app.zip\n"
              "end 3\n",
              sampleRelease().statement());
    EXPECT_EQ(0u, signedText.find(sampleRelease().statement() + "signature "));
    // 10 bytes for the word signature and its blank, 88 for the base64 form and 1 for the line
    // feed. An Ed25519 signature has 64 bytes, which take 22 groups of four characters.
    EXPECT_EQ(sampleRelease().statement().size() + 10 + 88 + 1, signedText.size());

    EXPECT_EQ(sampleRelease(), SignedRelease::readVerified(signedText, {publicKey}));
    EXPECT_EQ(sampleRelease(), SignedRelease::parse(signedText));

    // A release without packages is valid; its end line counts 0.
    SignedRelease empty = sampleRelease();
    empty.packages.clear();
    EXPECT_EQ(empty, SignedRelease::readVerified(empty.signedWith(key), {publicKey}));
}

TEST_F(SignedReleaseTest, AFileThatIsNotWellFormedIsRefused)
{
    // The whole signature line including its line feed, so it can be appended or replaced as a
    // unit.
    const std::string sig = signedText.substr(signedText.find("signature "));
    const std::string tooLong = [&] {
        SignedRelease big = sampleRelease();
        // Adds packages a thousand at a time, since statement() builds the whole text anew on each
        // check. Stops once the statement alone exceeds MAX_BYTES, however large that limit is.
        for (int i = 0; big.statement().size() <= SignedRelease::MAX_BYTES; i += 1000) {
            for (int j = i; j < i + 1000; ++j)
                big.packages["package " + std::to_string(1000000 + j)] = {SHA_A, j};
        }
        // The signature belongs to the small sample, not to this statement. That does not matter
        // to parse(), which has no key and has to refuse the text on other grounds.
        return big.statement() + sig;
    }();
    // Each case changes one thing in a good file. A few depend on details: 84 letters A decode to
    // 63 bytes, one too few for a signature; Tidewell-zz.zip sorts after Tidewell-launcher.zip and
    // so breaks the order; 9223372036854775808 is 2^63, the first number out of range.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty", ""},
        {"no final line feed", signedText.substr(0, signedText.size() - 1)},
        {"carriage returns", replaced(signedText, "\n", "\r\n")},
        {"carriage return in a name", replaced(signedText, "launcher.zip", "launcher.zip\r")},
        {"another version", replaced(signedText, "twupdate.sig 1", "twupdate.sig 2")},
        {"unknown line", replaced(signedText, "end 3\n", "comment hello\nend 3\n")},
        {"blank line", replaced(signedText, "end 3\n", "\nend 3\n")},
        {"lines swapped", replaced(replaced(signedText, "release 42\n", ""), "catalogue ", "release 42\ncatalogue ")},
        {"release 0", replaced(signedText, "release 42", "release 0")},
        {"release with a leading zero", replaced(signedText, "release 42", "release 042")},
        {"release past 2^63-1", replaced(signedText, "release 42", "release 9223372036854775808")},
        {"release past 2^64", replaced(signedText, "release 42", "release 99999999999999999999")},
        {"negative release", replaced(signedText, "release 42", "release -42")},
        {"release plus", replaced(signedText, "release 42", "release +42")},
        {"two blanks", replaced(signedText, "release 42", "release  42")},
        {"trailing blank", replaced(signedText, "release 42", "release 42 ")},
        {"month 13", replaced(signedText, "2026-12-18", "2026-13-18")},
        {"30 February", replaced(signedText, "2026-12-18", "2026-02-30")},
        {"hour 24", replaced(signedText, "T05:30", "T24:30")},
        {"local time", replaced(signedText, "05:30:00Z", "05:30:00")},
        {"fractions", replaced(signedText, "05:30:00Z", "05:30:00.5Z")},
        {"upper-case digest", replaced(signedText, "catalogue " + SHA_A, "catalogue " + std::string(64, 'A'))},
        {"short digest", replaced(signedText, "files " + SHA_B, "files " + SHA_B.substr(1))},
        {"size with a leading zero", replaced(signedText, " 1234\n", " 01234\n")},
        {"size past 2^63-1", replaced(signedText, " 9223372036854775807 ", " 9223372036854775808 ")},
        {"no size", replaced(signedText, "files " + SHA_B + " 0", "files " + SHA_B)},
        {"package without a name", replaced(signedText, " 77 Tidéwell.app.zip", " 77 ")},
        {"package twice", replaced(signedText, "Tidewell-launcher.zip", "Tidewell runtime (x64).zip")},
        {"packages out of order", replaced(signedText, "Tidewell runtime (x64).zip", "Tidewell-zz.zip")},
        {"tab in a name", replaced(signedText, "launcher.zip", "launcher\t.zip")},
        {"end counts more", replaced(signedText, "end 3", "end 4")},
        {"end counts fewer", replaced(signedText, "end 3", "end 2")},
        {"end with a leading zero", replaced(signedText, "end 3", "end 03")},
        {"no end line", replaced(signedText, "end 3\n", "")},
        {"no signature", signedText.substr(0, signedText.find("signature "))},
        {"signature not base64", replaced(signedText, "signature ", "signature *")},
        {"signature cut", replaced(signedText, "==\n", "\n")},
        {"signature of 63 bytes", replaced(signedText, sig, "signature " + std::string(84, 'A') + "\n")},
        {"signature twice", signedText + sig},
        {"bytes after the signature", signedText + "x"},
        {"a line after the signature", signedText + "end 3\n"},
        {"longer than MAX_BYTES", tooLong},
    };
    for (const auto& [what, text] : cases) {
        // Checked without a key first, because any altered text would fail verification anyway;
        // only parse() shows that the form itself is refused.
        EXPECT_THROW(SignedRelease::parse(text), SignatureException) << what;
        EXPECT_THROW(SignedRelease::readVerified(text, {publicKey}), SignatureException) << what;
    }
    // A refusal names the line at fault.
    try {
        // SHA_B followed by a size of 0 occurs only on the files line, the fifth of the text,
        // which is the line the message has to name.
        SignedRelease::parse(replaced(signedText, SHA_B + " 0\n", SHA_B + " 00\n"));
        ADD_FAILURE() << "a size with a leading zero was read";
    } catch (const SignatureException& e) {
        EXPECT_NE(std::string::npos, e.message().find("line 5: \"00\"")) << e.message();
    }
    // Cut off anywhere.
    for (std::size_t length = 0; length < signedText.size(); ++length)
        EXPECT_THROW(SignedRelease::parse(signedText.substr(0, length)), SignatureException) << length;
}

TEST_F(SignedReleaseTest, OneChangedByteAnywhereFailsVerification)
{
    for (std::size_t at = 0; at < signedText.size(); ++at) {
        // XOR with a value other than 0 changes the byte for certain. 0x01 gives a neighbouring
        // character, 0x20 swaps the case of a letter, which a lenient digest or base64 reader
        // might let pass, and 0x80 turns ASCII into a byte outside it.
        for (const unsigned char flip : {0x01, 0x20, 0x80}) {
            std::string changed = signedText;
            changed[at] = static_cast<char>(static_cast<unsigned char>(changed[at]) ^ flip);
            EXPECT_THROW(SignedRelease::readVerified(changed, {publicKey}), SignatureException)
                << "byte " << at << " ^ " << int(flip);
        }
    }
}

TEST_F(SignedReleaseTest, OnlyAListedKeyVerifies)
{
    const std::string newKey = tw::util::Ed25519::generatePrivateKeyPem();
    const std::string newPublicKey = tw::util::Ed25519::publicKeyOf(newKey);
    const std::string signedWithNewKey = sampleRelease().signedWith(newKey);

    // With both keys listed, files signed by either are accepted regardless of the key's place in
    // the list, so a change of keys can overlap. A key that is not listed does not count, and an
    // empty list verifies nothing.
    EXPECT_EQ(sampleRelease(), SignedRelease::readVerified(signedWithNewKey, {publicKey, newPublicKey}));
    EXPECT_EQ(sampleRelease(), SignedRelease::readVerified(signedText, {publicKey, newPublicKey}));
    EXPECT_THROW(SignedRelease::readVerified(signedWithNewKey, {publicKey}), SignatureException);
    EXPECT_THROW(SignedRelease::readVerified(signedText, {newPublicKey}), SignatureException);
    EXPECT_THROW(SignedRelease::readVerified(signedText, {}), SignatureException);
    // A malformed key among them changes nothing.
    EXPECT_EQ(sampleRelease(), SignedRelease::readVerified(signedText, {"", publicKey + "\n", publicKey}));
}

TEST_F(SignedReleaseTest, OnlyAStatementTheReaderTakesIsSigned)
{
    // Each edit yields a statement that the reader would refuse. The name with line feeds is the
    // subtle one: written out as it is, it would put an end line of its own into the text.
    const std::vector<std::pair<std::string, std::function<void(SignedRelease&)>>> cases = {
        {"release 0", [](SignedRelease& r) { r.release = 0; }},
        {"release past 2^63-1", [](SignedRelease& r) { r.release = 9223372036854775808ull; }},
        {"time", [](SignedRelease& r) { r.signedAt = "18.12.2026 05:30"; }},
        {"upper-case digest", [](SignedRelease& r) { r.catalogue.sha256 = std::string(64, 'A'); }},
        {"negative size", [](SignedRelease& r) { r.fileList.size = -1; }},
        {"empty name", [](SignedRelease& r) { r.packages[""] = {SHA_A, 1}; }},
        {"line feed in a name", [](SignedRelease& r) { r.packages["a\nend 0\n"] = {SHA_A, 1}; }},
    };
    for (const auto& [what, edit] : cases) {
        // A fresh sample for each case, so that the edits do not add up.
        SignedRelease release = sampleRelease();
        edit(release);
        EXPECT_THROW(release.signedWith(key), Poco::InvalidArgumentException) << what;
    }
    // A bad key is told apart from a bad statement by the type of the exception.
    EXPECT_THROW(sampleRelease().signedWith("no key"), Poco::DataFormatException);
}
