#include "Ed25519.h"
#include "FileList.h"
#include "NginxServer.h"
#include "PublishFixture.h"
#include "SignedRelease.h"
#include "TestFiles.h"
#include "TestPackage.h"
#include "TestPki.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using namespace tw::test;
using tw::updater::SignedRelease;

namespace {

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

/// A key made by twpublish keygen for one test.
struct Key
{
    std::string file;
    /// The line keygen printed, without its line feed.
    std::string publicKey;
};

class SigningTest : public PublishTest
{
protected:
    Key newKey(const std::string& name)
    {
        const std::string file = root / ("keys/" + name);
        Poco::File(root / "keys").createDirectories();
        const ProcessResult result = runTwPublish({"keygen", file});
        EXPECT_EQ(0, result.exitCode) << result.err;
        return {file, result.out.substr(0, result.out.find('\n'))};
    }

    /// build with the extra arguments before the operands.
    ProcessResult build(const std::vector<std::string>& options, const std::string& target)
    {
        std::vector<std::string> args{"build"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(release);
        args.push_back(target);
        return runTwPublish(args);
    }

    static Poco::UInt64 releaseOf(const std::string& target)
    {
        return SignedRelease::parse(readFile(target + "twupdate.sig")).release;
    }

    /// A fresh copy of a folder.
    std::string copyOf(const std::string& source)
    {
        const std::string copy = root / ("copy-" + std::to_string(++copies) + "/00-updates/");
        for (const auto& [name, bytes] : filesBelow(source))
            writeFile(copy + name, bytes);
        return copy;
    }

    const std::string release = writeRelease(standardPackages());
    int copies = 0;
};

} // namespace

TEST_F(SigningTest, KeygenWritesAKeyOnlyItsOwnerReadsAndPrintsItsPublicKey)
{
    const std::string file = root / "signing.pem";

    const ProcessResult result = runTwPublish({"keygen", file});

    ASSERT_EQ(0, result.exitCode) << result.err;
    EXPECT_EQ(45u, result.out.size()) << result.out;
    EXPECT_EQ('\n', result.out.back());
    EXPECT_EQ("", result.err);
    struct stat status{};
    ASSERT_EQ(0, ::stat(file.c_str(), &status));
    EXPECT_EQ(0600u, status.st_mode & 07777);
    const std::string privateKey = readFile(file);
    EXPECT_TRUE(contains(privateKey, "-----BEGIN PRIVATE KEY-----")) << "a key in PEM form";
    const std::string publicKey = result.out.substr(0, 44);
    EXPECT_TRUE(tw::util::Ed25519::verify(publicKey, "m", tw::util::Ed25519::sign(privateKey, "m")));
}

TEST_F(SigningTest, KeygenNeverReplacesWhatIsAtItsPath)
{
    writeFile(root / "old.pem", "the key that signs today");
    Poco::File(root / "a folder").createDirectories();
    // A link planted where the key should go is not written through.
    ASSERT_EQ(0, ::symlink((root / "planted target").c_str(), (root / "link.pem").c_str()));

    for (const std::string name : {"old.pem", "a folder", "link.pem"}) {
        const ProcessResult result = runTwPublish({"keygen", root / name});

        EXPECT_EQ(3, result.exitCode) << name;
        EXPECT_EQ("", result.out) << name;
        EXPECT_TRUE(contains(result.err, name)) << result.err;
    }
    EXPECT_EQ("the key that signs today", readFile(root / "old.pem"));
    EXPECT_FALSE(exists(root / "planted target"));
}

TEST_F(SigningTest, ASignedFolderVerifiesWithItsKeyAndNoOther)
{
    const Key key = newKey("signing.pem");
    const Key other = newKey("other.pem");

    const ProcessResult built = build({"--sign", key.file}, folder);

    ASSERT_EQ(0, built.exitCode) << built.err;
    EXPECT_TRUE(contains(built.out, "signed release 1 in twupdate.sig with the key " + key.publicKey)) << built.out;
    for (const auto& [name, bytes] : filesBelow(folder))
        EXPECT_EQ(std::string::npos, name.find(".partial")) << name;
    const SignedRelease statement = SignedRelease::readVerified(readFile(folder + "twupdate.sig"), {key.publicKey});
    EXPECT_EQ(4u, statement.packages.size()) << "three packages and the list with SHA-256s";
    EXPECT_EQ(static_cast<Poco::Int64>(readFile(folder + "fonts.zip").size()), statement.packages.at("fonts.zip").size);
    EXPECT_EQ(sha256Hex(readFile(folder + "twupdate.files2")), statement.packages.at("twupdate.files2").sha256);

    struct Case
    {
        std::vector<std::string> keys;
        int exitCode;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{key.publicKey}, 0, "twupdate.sig: note: release 1, signed "},
        {{other.publicKey, key.publicKey}, 0, "with the key " + key.publicKey},
        {{other.publicKey}, 1, "twupdate.sig: Signature refused"},
        {{}, 0, "0 problem(s)"},
    };
    for (const Case& test : cases) {
        std::vector<std::string> args{"verify"};
        for (const std::string& publicKey : test.keys) {
            args.push_back("--key");
            args.push_back(publicKey);
        }
        args.push_back(folder);

        const ProcessResult result = runTwPublish(args);

        EXPECT_EQ(test.exitCode, result.exitCode) << ::testing::PrintToString(args) << result.out << result.err;
        EXPECT_TRUE(contains(result.out, test.expected)) << result.out;
        EXPECT_FALSE(contains(result.out, "holds \"twupdate.sig\"")) << result.out;
    }
}

TEST_F(SigningTest, AChangeToAnySignedFileIsReported)
{
    const Key key = newKey("signing.pem");
    ASSERT_EQ(0, build({"--sign", key.file}, folder).exitCode);
    const auto changeAByte = [](const std::string& path) {
        std::string bytes = readFile(path);
        bytes[bytes.size() / 2] ^= 0x01;
        writeFile(path, bytes);
    };
    const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> cases = {
        {"twupdate.info: has SHA-256 ", [&](const std::string& f) { changeAByte(f + "twupdate.info"); }},
        {"twupdate.files: has SHA-256 ", [&](const std::string& f) { changeAByte(f + "twupdate.files"); }},
        {"twupdate.files2: has SHA-256 ", [&](const std::string& f) { changeAByte(f + "twupdate.files2"); }},
        {"twupdate.files2: is not in the folder, though twupdate.sig vouches for one",
         [](const std::string& f) { Poco::File(f + "twupdate.files2").remove(); }},
        {"line 2 (fonts.zip): the package has SHA-256 ", [&](const std::string& f) { changeAByte(f + "fonts.zip"); }},
        {"twupdate.sig: Signature refused", [&](const std::string& f) { changeAByte(f + "twupdate.sig"); }},
        {"twupdate.sig: is not in the folder", [](const std::string& f) { Poco::File(f + "twupdate.sig").remove(); }},
    };
    for (const auto& [expected, change] : cases) {
        SCOPED_TRACE(expected);
        const std::string target = copyOf(folder);
        change(target);

        const ProcessResult result = runTwPublish({"verify", "--key", key.publicKey, target});

        EXPECT_EQ(1, result.exitCode) << result.out << result.err;
        EXPECT_TRUE(contains(result.out, expected)) << result.out;
        EXPECT_TRUE(contains(result.out, "the folder would not repair a drive completely")) << result.out;
    }
}

TEST_F(SigningTest, ASignedBuildListsEachFilesSha256AndVerifyHoldsThePackagesToThem)
{
    const Key key = newKey("signing.pem");
    ASSERT_EQ(0, build({"--sign", key.file}, folder).exitCode);

    // Every file of every package, as the older list has it, with the
    // SHA-256 of its bytes as the release file's sources hold them.
    const auto older = tw::updater::FileList::read(readFile(folder + "twupdate.files"));
    const auto withSha256 = tw::updater::FileList::read(readFile(folder + "twupdate.files2"));
    EXPECT_EQ(tw::updater::FileList::Format::Md5AndSha256, withSha256.getFormat());
    ASSERT_EQ(older.getPackages().size(), withSha256.getPackages().size());
    for (std::size_t i = 0; i < older.getPackages().size(); ++i) {
        const auto& files = *withSha256.getPackages()[i].files;
        ASSERT_EQ(older.getPackages()[i].files->size(), files.size());
        for (std::size_t j = 0; j < files.size(); ++j) {
            EXPECT_EQ(older.getPackages()[i].files->at(j).md5, files[j].md5) << files[j].path;
            EXPECT_EQ(64u, files[j].sha256.size()) << files[j].path;
        }
    }
    std::map<std::string, std::string> listedSha256s;
    for (const auto& package : withSha256.getPackages()) {
        for (const auto& file : *package.files)
            listedSha256s[package.name + "/" + file.path] = file.sha256;
    }
    for (const auto& package : standardPackages()) {
        for (const auto& [path, bytes] : package.files)
            EXPECT_EQ(sha256Hex(bytes), listedSha256s[package.name + "/" + path]) << package.name << " " << path;
    }
    const ProcessResult verified = runTwPublish({"verify", "--key", key.publicKey, folder});
    EXPECT_EQ(0, verified.exitCode) << verified.out << verified.err;
    EXPECT_FALSE(contains(verified.out, "twupdate.files2")) << verified.out;

    // A list whose SHA-256 for a file is another than the package's, with
    // the MD5 right and signed anew: what a twin of the file would look
    // like.
    const std::string target = copyOf(folder);
    std::string text = readFile(target + "twupdate.files2");
    const std::string genuine = withSha256.getPackages().front().files->front().sha256;
    const std::string other = sha256Hex("another file with the same MD5");
    text.replace(text.find(genuine), genuine.size(), other);
    writeFile(target + "twupdate.files2", text);
    SignedRelease statement = SignedRelease::parse(readFile(target + "twupdate.sig"));
    statement.packages["twupdate.files2"] = {sha256Hex(text), static_cast<Poco::Int64>(text.size())};
    writeFile(target + "twupdate.sig", statement.signedWith(readFile(key.file)));

    const ProcessResult result = runTwPublish({"verify", "--key", key.publicKey, target});

    EXPECT_EQ(1, result.exitCode) << result.out << result.err;
    EXPECT_TRUE(contains(result.out, "twupdate.files2 lists \"" + withSha256.getPackages().front().files->front().path +
                                         "\" with SHA-256 " + other + "; the package has " + genuine +
                                         ": a tool built with a key refuses the package"))
        << result.out;
    EXPECT_FALSE(contains(result.out, "twupdate.sig: Signature refused")) << result.out;
}

TEST_F(SigningTest, ReleaseNumbersOnlyGrow)
{
    const Key key = newKey("signing.pem");

    ASSERT_EQ(0, build({"--sign", key.file}, folder).exitCode);
    EXPECT_EQ(1u, releaseOf(folder));
    ASSERT_EQ(0, build({"--sign", key.file}, folder).exitCode);
    EXPECT_EQ(2u, releaseOf(folder));
    ASSERT_EQ(0, build({"--sign", key.file, "--release", "10"}, folder).exitCode);
    EXPECT_EQ(10u, releaseOf(folder));

    const auto before = filesBelow(folder);
    for (const std::string number : {"10", "9", "1"}) {
        const ProcessResult refused = build({"--sign", key.file, "--release", number}, folder);

        EXPECT_EQ(1, refused.exitCode) << number;
        EXPECT_TRUE(contains(refused.err, "--release " + number + ": is not above release 10 of")) << refused.err;
        EXPECT_TRUE(before == filesBelow(folder)) << number;
    }

    ASSERT_EQ(0, build({"--sign", key.file}, folder).exitCode);
    EXPECT_EQ(11u, releaseOf(folder));

    // A build that does not sign takes away the signature it would belie.
    const ProcessResult unsigned_ = build({}, folder);
    ASSERT_EQ(0, unsigned_.exitCode) << unsigned_.err;
    EXPECT_FALSE(exists(folder + "twupdate.sig"));
    EXPECT_FALSE(exists(folder + "twupdate.files2")) << "it listed the files this build replaced";
    EXPECT_TRUE(contains(unsigned_.err, "twupdate.sig: note: removed: it vouched for the files this build replaced"))
        << unsigned_.err;
    EXPECT_TRUE(contains(unsigned_.err, "--release above 11")) << unsigned_.err;
}

TEST_F(SigningTest, ASigningBuildThatCannotSignWritesNothing)
{
    writeFile(root / "not-a-key.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    writeFile(folder + "twupdate.sig", "<html>moved</html>\n");
    const std::vector<std::pair<std::vector<std::string>, int>> cases = {
        {{"--sign", root / "not-a-key.pem"}, 1},
        {{"--sign", root / "missing.pem"}, 3},
        // The folder's number cannot be read, so the next one is unknown.
        {{"--sign", newKey("signing.pem").file}, 1},
    };
    for (const auto& [options, exitCode] : cases) {
        const ProcessResult result = build(options, folder);

        EXPECT_EQ(exitCode, result.exitCode) << ::testing::PrintToString(options) << result.err;
        EXPECT_EQ((std::map<std::string, std::string>{{"twupdate.sig", "<html>moved</html>\n"}}), filesBelow(folder));
    }
}

namespace {

/// A signed folder served by nginx over HTTPS.
class SigningOverHttpsTest : public SigningTest
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, build({"--sign", key.file}, folder).exitCode);
        nginx.start();
    }

    std::string address() const { return nginx.origin() + "/00-updates/"; }

    Key key = newKey("signing.pem");
    TestPki pki{root / "pki"};
    NginxServer nginx{root / "nginx", root / "site", pki.issueServerCertificate("host", {"127.0.0.1"})};
};

} // namespace

TEST_F(SigningOverHttpsTest, AServedFolderIsCheckedAsTheToolChecksIt)
{
    const ProcessResult result =
        runTwPublish({"verify", "--ca-file", pki.authorityCertificateFile(), "--key", key.publicKey, address()});

    EXPECT_EQ(0, result.exitCode) << result.out << result.err;
    EXPECT_TRUE(contains(result.out, "twupdate.sig: note: release 1")) << result.out;
    EXPECT_EQ(1, nginx.countRequests("/00-updates/twupdate.sig"));

    Poco::File(folder + "twupdate.sig").remove();
    const ProcessResult unsigned_ =
        runTwPublish({"verify", "--ca-file", pki.authorityCertificateFile(), "--key", key.publicKey, address()});

    EXPECT_EQ(1, unsigned_.exitCode);
    EXPECT_TRUE(contains(unsigned_.out, "twupdate.sig: is not in the folder")) << unsigned_.out;
}
