#include "FileListEdits.h"
#include "NginxServer.h"
#include "PublishFixture.h"
#include "TestFiles.h"
#include "TestPackage.h"
#include "TestPki.h"

#include <Poco/File.h>
#include <Poco/String.h>

#include <gtest/gtest.h>

#include <functional>

using namespace tw::test;

namespace {

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string joinFields(const CatalogueFields& f)
{
    return f.packageName + ":" + f.packageMd5 + ":" + f.fileName + ":" + f.fileMd5 + ":" + f.directory + ":" +
           f.size + ":" + f.reserved + ":" + f.flag;
}

/// A good update folder built by twpublish once, copied for each case so
/// that every case breaks it in one way only.
class VerifyCommandTest : public PublishTest
{
protected:
    void SetUp() override { buildStandardFolder(pristine); }

    /// A fresh copy of the good folder.
    std::string freshFolder()
    {
        const std::string copy = root / ("case-" + std::to_string(++copies) + "/00-updates/");
        for (const auto& [name, bytes] : filesBelow(pristine))
            writeFile(copy + name, bytes);
        return copy;
    }

    static std::vector<std::string> catalogueLines(const std::string& target)
    {
        return readLines(target + "twupdate.info");
    }

    /// A catalogue changed by hand, with the file list made to vouch for
    /// it, so that each case shows its own problem only.
    static void writeCatalogue(const std::string& target, const std::vector<std::string>& lines)
    {
        std::string text;
        for (const std::string& line : lines)
            text += line + "\n";
        writeCatalogueText(target, text);
    }

    static void writeCatalogueText(const std::string& target, const std::string& text)
    {
        writeFile(target + "twupdate.info", text);
        vouchForCatalogue(target);
    }

    /// Changes the fields of one line of the catalogue.
    static void changeLine(const std::string& target, std::size_t index,
                           const std::function<void(CatalogueFields&)>& change)
    {
        auto lines = catalogueLines(target);
        CatalogueFields fields = catalogueFields(lines.at(index));
        change(fields);
        lines[index] = joinFields(fields);
        writeCatalogue(target, lines);
    }

    /// Puts a package of other entries (written by Python's zipfile) in
    /// place of one, with its catalogue line's MD5 and size to match.
    static void replacePackage(const std::string& target, std::size_t index, const std::vector<ZipEntry>& entries)
    {
        const std::string name = catalogueFields(catalogueLines(target).at(index)).packageName;
        writeZip(target + name, entries);
        setPackageBytes(target, index, readFile(target + name));
    }

    static void setPackageBytes(const std::string& target, std::size_t index, const std::string& bytes)
    {
        const std::string name = catalogueFields(catalogueLines(target).at(index)).packageName;
        writeFile(target + name, bytes);
        changeLine(target, index, [&](CatalogueFields& f) {
            f.packageMd5 = md5Hex(bytes);
            f.size = std::to_string(bytes.size());
        });
    }

    std::string font(const std::string& name) const { return standardPackages()[1].files.at(name); }

    const std::string pristine = root / "pristine/00-updates/";
    int copies = 0;
};

} // namespace

TEST_F(VerifyCommandTest, AFolderBuiltByTwpublishRepairsADriveCompletely)
{
    const ProcessResult result = runTwPublish({"verify", pristine});

    EXPECT_EQ(0, result.exitCode) << result.out << result.err;
    EXPECT_EQ(pristine + ": 3 package line(s), 0 problem(s): the folder would repair a drive completely\n",
              result.out);
    EXPECT_EQ("", result.err);
}

TEST_F(VerifyCommandTest, EachKindOfBrokenFolderIsCaught)
{
    struct Case
    {
        std::string label;
        std::function<void(const std::string&)> breakFolder;
        std::vector<std::string> expected;
    };
    const std::string bold = "delicious-bold.ttf";
    const std::string regular = "delicious.ttf";
    const std::vector<Case> cases = {
        {"missing package", [](const std::string& f) { Poco::File(f + "fonts.zip").remove(); },
         {"line 2 (fonts.zip): the package is not in the folder"}},
        {"wrong package MD5",
         [&](const std::string& f) { changeLine(f, 0, [](auto& l) { l.packageMd5 = md5Hex("other"); }); },
         {"line 1 (Tidewell-win.zip): the package's MD5 is", "installs nothing"}},
        {"wrong size", [&](const std::string& f) { changeLine(f, 1, [](auto& l) { l.size = "12"; }); },
         {"line 2 (fonts.zip): the package is", "the catalogue says 12"}},
        {"missing side entry",
         [&](const std::string& f) {
             replacePackage(f, 1, {{regular, font(regular)}, {regular + ".MD5", md5Hex(font(regular))},
                                   {bold, font(bold)}});
         },
         {"line 2 (fonts.zip): file \"delicious-bold.ttf\" has no side entry \"delicious-bold.ttf.MD5\""}},
        {"wrong side entry",
         [&](const std::string& f) {
             auto entries = withSideEntries({{regular, font(regular)}, {bold, font(bold)}});
             entries[3].content = md5Hex("another font") + "\n";
             replacePackage(f, 1, entries);
         },
         {"side entry \"delicious-bold.ttf.MD5\" says \"" + md5Hex("another font") + "\""}},
        {"side entry in upper case",
         [&](const std::string& f) {
             auto entries = withSideEntries({{regular, font(regular)}, {bold, font(bold)}});
             entries[1].content = Poco::toUpper(md5Hex(font(regular))) + "\n";
             replacePackage(f, 1, entries);
         },
         {"side entry \"delicious.ttf.MD5\" holds the digest in upper case"}},
        {"installed file missing from the package",
         [&](const std::string& f) { changeLine(f, 2, [](auto& l) { l.fileName = "en/missing.html"; }); },
         {"line 3 (help.zip): installed file \"en/missing.html\" is not in the package"}},
        {"installed file with another MD5 than declared",
         [&](const std::string& f) { changeLine(f, 1, [](auto& l) { l.fileMd5 = md5Hex("last year's font"); }); },
         {"line 2 (fonts.zip): installed file \"delicious.ttf\" in the package has MD5 " + md5Hex(font(regular)),
          "gets the package again on every run"}},
        {"installed file's MD5 in upper case",
         [&](const std::string& f) { changeLine(f, 1, [](auto& l) { l.fileMd5 = Poco::toUpper(l.fileMd5); }); },
         {"line 2 (fonts.zip): the installed file's MD5", "upper case"}},
        {"package MD5 in upper case",
         [&](const std::string& f) { changeLine(f, 0, [](auto& l) { l.packageMd5 = Poco::toUpper(l.packageMd5); }); },
         {"line 1 (Tidewell-win.zip): the package MD5", "upper case"}},
        {"directory climbing out",
         [&](const std::string& f) { changeLine(f, 2, [](auto& l) { l.directory = "docs/../../elsewhere"; }); },
         {"line 3 (help.zip): the tool refuses this entry", "leaves the Tidewell directory"}},
        {"absolute installed file",
         [&](const std::string& f) { changeLine(f, 2, [](auto& l) { l.fileName = "/etc/passwd"; }); },
         {"line 3 (help.zip): the tool refuses this entry"}},
        {"backslash in the directory",
         [&](const std::string& f) { changeLine(f, 2, [](auto& l) { l.directory = "docs\\help"; }); },
         {"line 3 (help.zip): directory \"docs\\help\" holds a backslash"}},
        {"package entry climbing out",
         [&](const std::string& f) { replacePackage(f, 1, withSideEntries({{"../" + regular, font(regular)}})); },
         {"entry \"../delicious.ttf\" leaves the unpack folder"}},
        {"package entries differing only in case",
         [&](const std::string& f) {
             replacePackage(f, 1, withSideEntries({{regular, font(regular)}, {"DELICIOUS.TTF", font(regular)}}));
         },
         {"entries \"DELICIOUS.TTF\" and \"delicious.ttf\" differ only in case"}},
        {"not a zip archive", [&](const std::string& f) { setPackageBytes(f, 1, "an error page"); },
         {"line 2 (fonts.zip): is not a zip archive the tool can read"}},
        {"a line of seven fields",
         [&](const std::string& f) {
             auto lines = catalogueLines(f);
             lines.push_back("extra.zip:" + md5Hex("x") + ":a.txt:" + md5Hex("a") + ":.:1:true");
             writeCatalogue(f, lines);
         },
         {"line 4: not 8 fields (7), the tool ignores it"}},
        {"a colon after the flag",
         [&](const std::string& f) {
             auto lines = catalogueLines(f);
             lines[0] += ":";
             writeCatalogue(f, lines);
         },
         {"line 1: not 8 fields (9), the tool ignores it"}},
        {"a size the tool cannot read",
         [&](const std::string& f) { changeLine(f, 1, [](auto& l) { l.size = "12abc"; }); },
         {"line 2: size \"12abc\" is not a whole number the tool can read"}},
        {"a byte-order mark",
         [&](const std::string& f) { writeCatalogueText(f, "\xEF\xBB\xBF" + readFile(f + "twupdate.info")); },
         {"line 1: starts with a byte-order mark", "line 1 (\xEF\xBB\xBFTidewell-win.zip): the package is not in"}},
        {"two lines wanting one installed file differently",
         [&](const std::string& f) {
             auto lines = catalogueLines(f);
             CatalogueFields copy = catalogueFields(lines[1]);
             copy.fileMd5 = md5Hex("another");
             lines.push_back(joinFields(copy));
             writeCatalogue(f, lines);
         },
         {"line 4 (fonts.zip): wants installed file \"delicious.ttf\" with another MD5 than line 2"}},
        {"no catalogue", [](const std::string& f) { Poco::File(f + "twupdate.info").remove(); },
         {"twupdate.info: cannot be read", "the tool would repair nothing"}},
        {"a catalogue without a line the tool reads",
         [](const std::string& f) { writeFile(f + "twupdate.info", "<html>Not Found</html>\n"); },
         {"line 1: not 8 fields (1)", "twupdate.info: lists no package the tool reads"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        const std::string target = freshFolder();
        test.breakFolder(target);

        const ProcessResult result = runTwPublish({"verify", target});

        EXPECT_EQ(1, result.exitCode) << result.err;
        for (const std::string& part : test.expected)
            EXPECT_TRUE(contains(result.out, part)) << "missing \"" << part << "\" in:\n" << result.out;
        EXPECT_TRUE(contains(result.out, "the folder would not repair a drive completely")) << result.out;
    }
}

TEST_F(VerifyCommandTest, AFileListThatDoesNotMatchThePackagesIsCaught)
{
    struct Case
    {
        std::string label;
        std::function<void(const std::string& folder)> breakFolder;
        std::vector<std::string> expected;
    };
    auto editList = [](const std::string& f, const std::string& from, const std::string& to) {
        std::string list = readFile(f + "twupdate.files");
        const auto at = list.find(from);
        ASSERT_NE(std::string::npos, at) << from;
        list.replace(at, from.size(), to);
        writeFile(f + "twupdate.files", list);
    };
    const std::string fontMd5 = md5Hex(font("delicious.ttf"));
    const std::vector<Case> cases = {
        {"a list cut off",
         [](const std::string& f) {
             const std::string list = readFile(f + "twupdate.files");
             writeFile(f + "twupdate.files", list.substr(0, list.size() - 3));
         },
         {"twupdate.files: Bad data format: Not a file list the tool reads", "refuses to repair from the folder"}},
        {"a list for another catalogue",
         [](const std::string& f) { writeFile(f + "twupdate.info", readFile(f + "twupdate.info") + "\n"); },
         {"twupdate.files: was written for another catalogue", "refuses to repair from the folder"}},
        {"a file the package does not install",
         [&](const std::string& f) {
             editList(f, " delicious.ttf\n", " delicious.ttf\nfile " + fontMd5 + " 1 extra.ttf\n");
             editList(f, "\nend 12\n", "\nend 13\n");
         },
         {"line 2 (fonts.zip): twupdate.files lists \"extra.ttf\", which the package does not install"}},
        {"a file the list leaves out",
         [&](const std::string& f) {
             editList(f, "file " + fontMd5 + " 5000 delicious.ttf\n", "");
             editList(f, "\nend 12\n", "\nend 11\n");
         },
         {"line 2 (fonts.zip): file \"delicious.ttf\" is not in twupdate.files"}},
        {"another size for a file",
         [&](const std::string& f) { editList(f, " 5000 delicious.ttf\n", " 5001 delicious.ttf\n"); },
         {"line 2 (fonts.zip): twupdate.files lists \"delicious.ttf\" with 5001 bytes"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        const std::string target = freshFolder();
        test.breakFolder(target);

        const ProcessResult result = runTwPublish({"verify", target});

        EXPECT_EQ(1, result.exitCode) << result.out << result.err;
        for (const std::string& part : test.expected)
            EXPECT_TRUE(contains(result.out, part)) << "missing \"" << part << "\" in:\n" << result.out;
    }
}

TEST_F(VerifyCommandTest, AFolderWithoutAFileListStaysValid)
{
    const std::string target = freshFolder();
    Poco::File(target + "twupdate.files").remove();

    const ProcessResult result = runTwPublish({"verify", target});

    EXPECT_EQ(0, result.exitCode) << result.out;
    EXPECT_TRUE(contains(result.out, "twupdate.files: note: is not in the folder")) << result.out;
}

TEST_F(VerifyCommandTest, NotesDoNotCountAsProblems)
{
    const std::string target = freshFolder();
    writeFile(target + "old.zip", "last year's package");
    changeLine(target, 1, [](CatalogueFields& l) { l.flag = "True"; });

    const ProcessResult result = runTwPublish({"verify", target});

    EXPECT_EQ(0, result.exitCode) << result.out;
    EXPECT_TRUE(contains(result.out, "note: holds \"old.zip\", which the catalogue does not list")) << result.out;
    EXPECT_TRUE(contains(result.out, "line 2 (fonts.zip): note: the flag \"True\" is not \"true\"")) << result.out;
}

TEST_F(VerifyCommandTest, EveryProblemOfAFolderGetsItsOwnLine)
{
    const std::string target = freshFolder();
    Poco::File(target + "help.zip").remove();
    changeLine(target, 1, [](CatalogueFields& l) { l.size = "1"; });
    writeCatalogueText(target, readFile(target + "twupdate.info") + "broken line\n");

    const ProcessResult result = runTwPublish({"verify", target});

    EXPECT_EQ(1, result.exitCode);
    EXPECT_EQ(4u, std::count(result.out.begin(), result.out.end(), '\n')) << result.out;
    EXPECT_TRUE(contains(result.out, "3 package line(s), 3 problem(s)")) << result.out;
}

namespace {

/// The good folder served by nginx over HTTPS, with a certificate of the
/// tests' own authority.
class VerifyOverHttpsTest : public VerifyCommandTest
{
protected:
    void SetUp() override
    {
        VerifyCommandTest::SetUp();
        for (const auto& [name, bytes] : filesBelow(pristine))
            writeFile(served + name, bytes);
        nginx.start();
    }

    std::string address() const { return nginx.origin() + "/00-updates/"; }

    const std::string served = root / "site/00-updates/";
    TestPki pki{root / "pki"};
    NginxServer nginx{root / "nginx", root / "site", pki.issueServerCertificate("host", {"127.0.0.1"})};
};

} // namespace

TEST_F(VerifyOverHttpsTest, AServedFolderIsReadAsTheToolReadsIt)
{
    const ProcessResult result = runTwPublish({"verify", "--ca-file", pki.authorityCertificateFile(), address()});

    EXPECT_EQ(0, result.exitCode) << result.out << result.err;
    EXPECT_TRUE(contains(result.out, "0 problem(s): the folder would repair a drive completely")) << result.out;
    EXPECT_EQ(1, nginx.countRequests("/00-updates/twupdate.info"));
    EXPECT_EQ(1, nginx.countRequests("/00-updates/fonts.zip"));
}

TEST_F(VerifyOverHttpsTest, APackageTheServerDoesNotHaveIsReportedWithItsStatus)
{
    Poco::File(served + "help.zip").remove();

    const ProcessResult result = runTwPublish({"verify", "--ca-file", pki.authorityCertificateFile(), address()});

    EXPECT_EQ(1, result.exitCode);
    EXPECT_TRUE(contains(result.out, "line 3 (help.zip): the package is not served (HTTP 404")) << result.out;
}

TEST_F(VerifyOverHttpsTest, AServerWhoseCertificateIsNotTrustedIsNeverRead)
{
    const ProcessResult result = runTwPublish({"verify", address()});

    EXPECT_EQ(1, result.exitCode);
    EXPECT_TRUE(contains(result.out, "twupdate.info: cannot be read")) << result.out;
    EXPECT_TRUE(contains(result.out, "certificate")) << result.out;
    EXPECT_EQ(0, nginx.countRequests("/00-updates/twupdate.info"));
}

TEST_F(VerifyOverHttpsTest, AMissingCatalogueIsReportedWithItsStatus)
{
    const ProcessResult result =
        runTwPublish({"verify", "--ca-file", pki.authorityCertificateFile(), nginx.origin() + "/elsewhere"});

    EXPECT_EQ(1, result.exitCode);
    EXPECT_TRUE(contains(result.out, "twupdate.info: cannot be read")) << result.out;
    EXPECT_TRUE(contains(result.out, "HTTP 404")) << result.out;
}

TEST_F(VerifyOverHttpsTest, AFolderBehindARedirectIsReadWhereItLeads)
{
    nginx.stop();
    nginx.addDirectives("", "    location /moved/ { rewrite ^/moved/(.*)$ /$1 redirect; }\n");
    nginx.start();

    const ProcessResult result =
        runTwPublish({"verify", "--ca-file", pki.authorityCertificateFile(), nginx.origin() + "/moved/00-updates/"});

    EXPECT_EQ(0, result.exitCode) << result.out << result.err;
    EXPECT_TRUE(contains(result.out, "0 problem(s): the folder would repair a drive completely")) << result.out;
    EXPECT_EQ(1, nginx.countRequests("/moved/00-updates/fonts.zip"));
    EXPECT_EQ(1, nginx.countRequests("/00-updates/fonts.zip"));
}
