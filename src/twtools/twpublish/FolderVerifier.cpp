/*
 * Reads an update folder as the tool would and reports what would keep it from repairing a drive
 * completely. verify leads the run: it reads the texts, checks the catalogue line by line, then
 * the file lists and the signature, and hands what is usable to checkPackages, which fetches,
 * unpacks and compares the packages. A list or release that is absent or failed its check is
 * passed on as null, and the comparisons with it are left out. Findings go to one shared Report,
 * whose problem count decides the exit code and also tells checkPackages whether a package passed
 * its own check.
 */
#include "FolderVerifier.h"

#include "ExitCodes.h"
#include "FileDigests.h"
#include "FileUtils.h"
#include "NameRules.h"
#include "PackageCheck.h"
#include "SafePaths.h"
#include "ScratchDir.h"
#include "Sha256.h"
#include "SideEntries.h"
#include "UpdateFolderNames.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/String.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace tw::publish {

namespace {

const std::string& CATALOGUE_NAME = tw::updater::UpdateFolderNames::CATALOGUE;
const std::string& FILE_LIST_NAME = tw::updater::UpdateFolderNames::FILE_LIST;
const std::string& FILE_LIST_WITH_SHA256_NAME = tw::updater::UpdateFolderNames::FILE_LIST_WITH_SHA256;
const std::string& SIGNATURE_NAME = tw::updater::UpdateFolderNames::SIGNATURE;
// Counted from zero in the result of splitFields, so this is the eighth field of a line.
const std::size_t FLAG_FIELD = 7;
const std::string SIGNED_FOLDER_REFUSED = ": a tool built with the given keys refuses to repair from the folder";

using tw::updater::SignedFile;
using tw::updater::SignedRelease;

std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

/// The installed file as a key: "" and "." are both the Tidewell directory.
std::string installedFileKey(const tw::updater::UpdateEntry& entry)
{
    // The line break keeps the two parts apart: directory "a" with file "bc" and directory "ab"
    // with file "c" would otherwise share the key "abc".
    const std::string directory = entry.getDirectory() == "." ? "" : entry.getDirectory();
    return directory + "\n" + entry.getFileName();
}

/// Every regular file below dir but the side entries, by its path with
/// "/", with its MD5 and size.
void listUnpacked(const std::string& dir, const std::string& prefix, std::map<std::string, tw::updater::ListedFile>& files)
{
    // The prefix grows with each level, so file "x" in folder "lib" gets the key "lib/x" on every
    // platform, whatever separator the local path uses. Folders themselves get no key, so an empty
    // one leaves no trace. No SHA-256 is gathered here; checkListedSha256s computes it when a list
    // needs it.
    std::vector<std::string> names;
    Poco::File(dir).list(names);
    for (const std::string& name : names) {
        const std::string path = Poco::Path(dir).makeDirectory().setFileName(name).toString();
        Poco::File item(path);
        if (item.isDirectory())
            listUnpacked(path, prefix + name + "/", files);
        else if (!tw::util::SideEntries::isSideEntry(name))
            files[prefix + name] = {prefix + name, tw::util::FileDigests::calculateMD5(path), item.getSize()};
    }
}

// The signature checks compare two of these texts instead of the separate values: they are equal
// only when digest and size both agree, and the same text then serves in the message.
std::string describeSigned(const std::string& sha256, Poco::Int64 size)
{
    return "SHA-256 " + sha256 + " and " + std::to_string(size) + " bytes";
}

// An empty problem means the rule is met, so checkFields can pass the result of each NameRules
// check straight in without testing it.
void addProblem(Report& report, const std::string& where, const std::string& what, const std::string& problem)
{
    if (!problem.empty())
        report.problem(where, what + " " + problem);
}

} // namespace

std::string lineLabel(const CatalogueLine& line)
{
    std::string label = "line " + std::to_string(line.number);
    if (line.entry)
        label += " (" + line.entry->getPackageName() + ")";
    return label;
}

// With no public keys the signature is neither read nor checked, and checkPackages gets no release
// to compare packages with.
FolderVerifier::FolderVerifier(Report& report, ProgressBar& progress, std::vector<std::string> publicKeys)
    : report(report), progress(progress), publicKeys(std::move(publicKeys))
{
}

// Only an unreadable catalogue ends the run early. After other problems the checks go on with what
// is still usable, so that one run tells a publisher as much as possible.
int FolderVerifier::verify(UpdateFolder& folder)
{
    // Read first, as the tool reads it: a publisher who replaces the folder
    // meanwhile shows up as a signature for other files.
    FetchedSignature signature;
    if (!publicKeys.empty()) {
        try {
            signature.text = folder.readSignature();
        } catch (const Poco::Exception& e) {
            // Kept instead of reported at once, since checkSignature does the reporting later. It
            // tells three cases apart: a failure text, no text because the folder has no
            // signature, and a text to verify.
            signature.failure = e.displayText();
        }
    }
    tw::updater::PublishedCatalogue published;
    try {
        published = folder.readPublished();
    } catch (const Poco::Exception& e) {
        report.problem(CATALOGUE_NAME, "cannot be read: " + e.displayText() + "; the tool would repair nothing");
        // The problem just reported makes this return PROBLEMS, although no entry was counted.
        return summarise(folder, 0);
    }
    const Catalogue catalogue = readCatalogue(published.catalogue);
    if (catalogue.startsWithByteOrderMark)
        report.problem("line 1", "starts with a byte-order mark, which the tool takes as part of the package name");
    // Points into catalogue.lines, so the catalogue must outlive this list and must not change; it
    // is const and lives until verify returns. Lines the tool refuses are left out, so their
    // packages are not fetched on their account.
    std::vector<const CatalogueLine*> usable;
    for (const CatalogueLine& line : catalogue.lines) {
        if (!line.entry) {
            if (!line.ignoredBecause.empty())
                report.problem("line " + std::to_string(line.number), line.ignoredBecause);
        } else if (checkFields(line, lineLabel(line))) {
            usable.push_back(&line);
        }
    }
    if (catalogue.entries.empty())
        report.problem(CATALOGUE_NAME, "lists no package the tool reads; it would repair nothing");
    checkInstalledFilesAgree(catalogue);
    std::optional<tw::updater::FileList> fileList;
    if (published.fileList)
        fileList = checkFileList(FILE_LIST_NAME, *published.fileList, published.catalogue, catalogue);
    else
        report.note(FILE_LIST_NAME, "is not in the folder: the tool checks only each package's installed file, and "
                                    "takes the catalogue as whole when the answer's length says so");
    const std::optional<std::string> listWithSha256Text = readFileListWithSha256(folder);
    std::optional<tw::updater::FileList> listWithSha256;
    if (listWithSha256Text)
        listWithSha256 =
            checkFileList(FILE_LIST_WITH_SHA256_NAME, *listWithSha256Text, published.catalogue, catalogue);
    if (listWithSha256 && listWithSha256->getFormat() != tw::updater::FileList::Format::Md5AndSha256) {
        report.problem(FILE_LIST_WITH_SHA256_NAME, "gives no SHA-256s: the tool refuses its packages' files");
        // Without this, checkPackages would compare each unpacked file with a SHA-256 the list
        // does not have and report every one of them.
        listWithSha256.reset();
    }
    std::optional<SignedRelease> signedRelease;
    // Gets the list's text, not the parsed list: the signature vouches for bytes, so a list that
    // could not be parsed or was written for another catalogue is still compared with it.
    if (!publicKeys.empty())
        signedRelease = checkSignature(signature, published, listWithSha256Text, catalogue);
    checkPackages(usable, folder, fileList ? &*fileList : nullptr, listWithSha256 ? &*listWithSha256 : nullptr,
                  signedRelease ? &*signedRelease : nullptr);
    noteUnlistedFiles(catalogue, folder);
    return summarise(folder, catalogue.entries.size());
}

// Returns false only for an entry the tool refuses, and then skips the other rules. Any other
// problem is reported but leaves the line usable, so its package is still fetched and compared.
// The line must have an entry.
bool FolderVerifier::checkFields(const CatalogueLine& line, const std::string& where)
{
    const tw::updater::UpdateEntry& entry = *line.entry;
    const std::string refusal = NameRules::toolRefusal(entry);
    if (!refusal.empty()) {
        report.problem(where, "the tool refuses this entry: " + refusal + "; it is never installed");
        return false;
    }
    addProblem(report, where, "the package name", NameRules::packageNameProblem(entry.getPackageName()));
    addProblem(report, where, "directory " + quoted(entry.getDirectory()),
               NameRules::directoryProblem(entry.getDirectory()));
    addProblem(report, where, "installed file " + quoted(entry.getFileName()),
               NameRules::installedFileProblem(entry.getFileName()));
    addProblem(report, where, "the package MD5 " + quoted(entry.getPackageMd5()),
               NameRules::digestProblem(entry.getPackageMd5()));
    addProblem(report, where, "the installed file's MD5 " + quoted(entry.getFileMd5()),
               NameRules::digestProblem(entry.getFileMd5()));
    if (entry.getSize() < 0)
        report.problem(where, "the size " + std::to_string(entry.getSize()) + " is negative");
    const std::vector<std::string> fields = updater::UpdateEntry::splitFields(line.text);
    const std::string& flag = fields[FLAG_FIELD];
    // Catches a flag that differs from "true" only in its letters' case: "TRUE" on an entry that
    // is not flagged draws the note, while "no" or an empty field does not.
    if (!entry.isFlagged() && Poco::icompare(flag, "true") == 0)
        report.note(where, "the flag " + quoted(flag) + " is not \"true\", so the tool does not take it as flagged");
    return true;
}

/// Two lines that want different digests of one installed file can never
/// both be met: the drive would be repaired again on every run.
void FolderVerifier::checkInstalledFilesAgree(const Catalogue& catalogue)
{
    std::map<std::string, const CatalogueLine*> first;
    for (const CatalogueLine& line : catalogue.lines) {
        if (!line.entry)
            continue;
        const auto [at, added] = first.emplace(installedFileKey(*line.entry), &line);
        if (!added && at->second->entry->getFileMd5() != line.entry->getFileMd5())
            report.problem(lineLabel(line), "wants installed file " + quoted(line.entry->getFileName()) +
                                                " with another MD5 than line " + std::to_string(at->second->number) +
                                                ": one of them always looks outdated");
    }
}

/// A file list that a signed tool reads in place of twupdate.files when
/// the signature vouches for it; an unsigned tool never asks for it.
std::optional<std::string> FolderVerifier::readFileListWithSha256(UpdateFolder& folder)
{
    try {
        // A list that is simply not in the folder is no problem at this point; checkSignature
        // reports it if the signature vouches for one.
        return folder.readFileListWithSha256();
    } catch (const Poco::Exception& e) {
        report.problem(FILE_LIST_WITH_SHA256_NAME, "cannot be read: " + e.displayText() +
                                                       ": a tool built with a key refuses to repair from the folder");
        return std::nullopt;
    }
}

/// The list as the tool reads it: whole, and written for this very
/// catalogue, or the tool refuses to repair from the folder.
std::optional<tw::updater::FileList> FolderVerifier::checkFileList(const std::string& name, const std::string& text,
                                                                   const std::string& catalogueText,
                                                                   const Catalogue& catalogue)
{
    std::optional<tw::updater::FileList> fileList;
    try {
        fileList = tw::updater::FileList::read(text);
    } catch (const Poco::Exception& e) {
        report.problem(name, e.displayText() + ": the tool refuses to repair from the folder");
        // Without a usable list checkPackages skips the comparison, so a broken list gives one
        // problem here instead of one for every package.
        return std::nullopt;
    }
    if (!fileList->describes(catalogueText)) {
        report.problem(name, "was written for another catalogue (" + std::to_string(fileList->getCatalogueSize()) +
                                 " bytes, MD5 " + fileList->getCatalogueMd5() + "; " + CATALOGUE_NAME + " has " +
                                 std::to_string(catalogueText.size()) +
                                 " bytes): the tool refuses to repair from the folder");
        return std::nullopt;
    }
    // Pairs of name and MD5, because filesOf looks packages up by both. A list that names a
    // package with an MD5 from another build draws a note even though the catalogue has a package
    // of that name.
    std::set<std::pair<std::string, std::string>> listed;
    for (const auto& entry : catalogue.entries)
        listed.insert({entry->getPackageName(), entry->getPackageMd5()});
    for (const auto& package : fileList->getPackages()) {
        if (listed.count({package.name, package.md5}) == 0)
            report.note(name, "names package " + quoted(package.name) + " (MD5 " + package.md5 +
                                  "), which the catalogue does not list");
    }
    return fileList;
}

// Gives the release as soon as the signature itself verifies, even when the catalogue or a list
// does not match it, so that checkPackages can still hold the packages to it. An unreadable,
// absent or unverifiable signature gives nothing, and the package checks then run without it.
std::optional<SignedRelease> FolderVerifier::checkSignature(const FetchedSignature& fetched,
                                                             const tw::updater::PublishedCatalogue& published,
                                                             const std::optional<std::string>& listWithSha256,
                                                             const Catalogue& catalogue)
{
    if (!fetched.failure.empty()) {
        report.problem(SIGNATURE_NAME, "cannot be read: " + fetched.failure + SIGNED_FOLDER_REFUSED);
        return std::nullopt;
    }
    if (!fetched.text) {
        report.problem(SIGNATURE_NAME, "is not in the folder" + SIGNED_FOLDER_REFUSED);
        return std::nullopt;
    }
    SignedRelease release;
    try {
        release = SignedRelease::readVerified(*fetched.text, publicKeys);
    } catch (const tw::updater::SignatureException& e) {
        report.problem(SIGNATURE_NAME, e.displayText() + SIGNED_FOLDER_REFUSED);
        return std::nullopt;
    }
    // Which key signed tells a publisher moving to a new key where it stands.
    for (const std::string& key : publicKeys) {
        // The text has verified with the keys as a whole, so it is tried again with one key at a
        // time. With keys A and B and a signature made with B, the try with A throws and is passed
        // over, and the note names B.
        try {
            SignedRelease::readVerified(*fetched.text, {key});
            report.note(SIGNATURE_NAME, "release " + std::to_string(release.release) + ", signed " +
                                            release.signedAt + " with the key " + key);
            break;
        } catch (const tw::updater::SignatureException&) {
        }
    }
    checkSignedBytes(CATALOGUE_NAME, published.catalogue, release.catalogue);
    if (published.fileList)
        checkSignedBytes(FILE_LIST_NAME, *published.fileList, release.fileList);
    else
        report.problem(FILE_LIST_NAME, "is not in the folder, though " + SIGNATURE_NAME + " vouches for one" +
                                           SIGNED_FOLDER_REFUSED);
    // The tool reads the list with SHA-256s when the signature vouches for
    // it, and then that list alone.
    const auto vouchedList = release.packages.find(FILE_LIST_WITH_SHA256_NAME);
    if (vouchedList != release.packages.end() && listWithSha256)
        checkSignedBytes(FILE_LIST_WITH_SHA256_NAME, *listWithSha256, vouchedList->second);
    else if (vouchedList != release.packages.end())
        report.problem(FILE_LIST_WITH_SHA256_NAME, "is not in the folder, though " + SIGNATURE_NAME +
                                                       " vouches for one" + SIGNED_FOLDER_REFUSED);
    else if (listWithSha256)
        report.note(FILE_LIST_WITH_SHA256_NAME, "is not vouched for by " + SIGNATURE_NAME + ": the tool reads " +
                                                    FILE_LIST_NAME + " and holds excerpts to MD5s only");
    // Starts with the list's own name, which would otherwise be noted as a package the catalogue
    // does not list.
    std::set<std::string> listed{FILE_LIST_WITH_SHA256_NAME};
    for (const auto& entry : catalogue.entries)
        listed.insert(entry->getPackageName());
    for (const auto& [name, file] : release.packages) {
        if (listed.count(name) == 0)
            report.note(SIGNATURE_NAME, "vouches for package " + quoted(name) + ", which the catalogue does not list");
    }
    return release;
}

// Hashes the text already held in memory, so the signature is compared with the very bytes the
// other checks worked on, not with a second download that may differ.
void FolderVerifier::checkSignedBytes(const std::string& name, const std::string& bytes, const SignedFile& vouched)
{
    tw::util::Sha256 sha256;
    sha256.update(bytes.data(), bytes.size());
    const std::string served = describeSigned(sha256.hex(), static_cast<Poco::Int64>(bytes.size()));
    if (served != describeSigned(vouched.sha256, vouched.size))
        report.problem(name, "has " + served + ", but " + SIGNATURE_NAME + " vouches for " +
                                 describeSigned(vouched.sha256, vouched.size) + SIGNED_FOLDER_REFUSED);
}

/// The tool takes a package of a signed folder only with the SHA-256 and
/// size the signature names for it.
void FolderVerifier::checkSignedPackage(const SignedRelease& signedRelease, const std::string& name,
                                        const std::string& path, const std::string& where)
{
    // A problem found here does not stop the caller: the package is still unpacked and compared
    // with the lists.
    const auto vouched = signedRelease.packages.find(name);
    if (vouched == signedRelease.packages.end()) {
        report.problem(where, SIGNATURE_NAME + " does not vouch for the package: the tool does not install it");
        return;
    }
    const std::string served = describeSigned(tw::util::FileDigests::calculateSha256(path),
                                              static_cast<Poco::Int64>(Poco::File(path).getSize()));
    const std::string signedAs = describeSigned(vouched->second.sha256, vouched->second.size);
    if (served != signedAs)
        report.problem(where, "the package has " + served + ", but " + SIGNATURE_NAME + " vouches for " + signedAs +
                                  ": the tool does not install it");
}

// Fetches a package once, however many lines name it, but unpacks and compares it anew for each
// line, since two lines may give different directories, installed files or MD5s for it. The three
// pointers may be null, and each null leaves out its own checks.
void FolderVerifier::checkPackages(const std::vector<const CatalogueLine*>& usable, UpdateFolder& folder,
                                   const tw::updater::FileList* fileList,
                                   const tw::updater::FileList* listWithSha256, const SignedRelease* signedRelease)
{
    ScratchDir scratch;
    Poco::Int64 declaredBytes = 0;
    std::set<std::string> names;
    for (const CatalogueLine* line : usable) {
        // Counts a package once, with the size on its first line, as it is downloaded once. A
        // negative size counts as 0: lines for p with 100, p with 100 and q with -5 give 100
        // bytes.
        if (names.insert(line->entry->getPackageName()).second)
            declaredBytes += std::max(line->entry->getSize(), 0);
    }
    if (folder.isRemote())
        progress.start(declaredBytes);
    // A download is kept only until the last line that names it is checked.
    std::map<std::string, int> usesLeft;
    for (const CatalogueLine* line : usable)
        ++usesLeft[line->entry->getPackageName()];
    std::map<std::string, FetchedPackage> fetched;
    int downloads = 0;
    for (const CatalogueLine* line : usable) {
        const tw::updater::UpdateEntry& entry = *line->entry;
        const std::string where = lineLabel(*line);
        auto known = fetched.find(entry.getPackageName());
        const bool firstUse = known == fetched.end();
        if (firstUse) {
            progress.setLabel(entry.getPackageName());
            // Numbered instead of named after the package, so a name from the catalogue has no
            // part in the local path.
            const std::string downloadPath = scratch / ("package-" + std::to_string(++downloads));
            known = fetched.emplace(entry.getPackageName(),
                                    folder.fetchPackage(entry.getPackageName(), downloadPath, progress))
                        .first;
        }
        const FetchedPackage& package = known->second;
        // An empty path means the package could not be had. The failed result stays in fetched, so
        // every line naming the package is reported without another try.
        if (package.path.empty()) {
            report.problem(where, "the package " + package.missingBecause);
            continue;
        }
        // Further lines share the same fetched file, so checking again would only repeat the same
        // problem.
        if (signedRelease && firstUse)
            checkSignedPackage(*signedRelease, entry.getPackageName(), package.path, where);
        const std::string workDir = scratch / ("unpack-" + std::to_string(line->number));
        // Taken after the signature check, so that a problem found there does not count as a
        // failed unpacking and the file lists are still compared.
        const int before = report.problems();
        checkPackage(entry, package.path, workDir, report, where);
        // checkPackage tells its result only through the report, so an unchanged count means it
        // found nothing wrong. The result is kept because comparing the first list may raise the
        // count, which must not make the second list be skipped.
        const bool unpacked = report.problems() == before;
        if (fileList) {
            const auto listed = fileList->filesOf(entry.getPackageName(), entry.getPackageMd5());
            if (!listed)
                report.problem(where, FILE_LIST_NAME + " names no files of this package: the tool checks only its "
                                                       "installed file");
            else if (report.problems() == before)
                checkListedFiles(FILE_LIST_NAME, *listed, workDir, where);
        }
        if (listWithSha256) {
            const auto listed = listWithSha256->filesOf(entry.getPackageName(), entry.getPackageMd5());
            if (!listed) {
                report.problem(where, FILE_LIST_WITH_SHA256_NAME + " names no files of this package: the tool "
                                                                   "checks only its installed file");
            } else if (unpacked) {
                checkListedFiles(FILE_LIST_WITH_SHA256_NAME, *listed, workDir, where);
                checkListedSha256s(*listed, workDir, where);
            }
        }
        // Removed after each line, so that the unpacked files of earlier packages do not pile up
        // in the scratch folder.
        tw::util::FileUtils::removeIfExists(workDir);
        // Only downloads are deleted: in a folder that is not remote, the path may be the
        // published package itself.
        if (--usesLeft[entry.getPackageName()] == 0 && folder.isRemote())
            tw::util::FileUtils::removeIfExists(package.path);
    }
    progress.finish();
}

/// The files the tool compares on a drive must be those the package
/// installs, or a drive never looks repaired, or a damaged file goes
/// unnoticed.
void FolderVerifier::checkListedFiles(const std::string& listName, const tw::updater::ListedFiles& listed,
                                      const std::string& unpackDir, const std::string& where)
{
    // The comparison runs both ways: first each listed file against the unpacked ones, then the
    // unpacked files that no listed path named.
    std::map<std::string, tw::updater::ListedFile> unpacked;
    listUnpacked(unpackDir, "", unpacked);
    std::set<std::string> seen;
    for (const tw::updater::ListedFile& file : listed) {
        const std::string what = listName + " lists " + quoted(file.path);
        // seen also serves the second pass below. A path is recorded before its size and MD5 are
        // compared, so a file that differs is not reported as missing from the list as well. A
        // repeated path is reported and not compared again.
        if (!seen.insert(file.path).second) {
            report.problem(where, what + " twice");
            continue;
        }
        const auto found = unpacked.find(file.path);
        if (found == unpacked.end())
            report.problem(where, what + ", which the package does not install: the drive never looks repaired");
        else if (found->second.size != file.size || found->second.md5 != file.md5)
            report.problem(where, what + " with " + std::to_string(file.size) + " bytes, MD5 " + file.md5 +
                                      "; the package has " + std::to_string(found->second.size) + " bytes, MD5 " +
                                      found->second.md5 + ": the drive never looks repaired");
    }
    for (const auto& [path, file] : unpacked) {
        if (seen.count(path) == 0)
            report.problem(where, "file " + quoted(path) + " is not in " + listName +
                                      ": the tool does not notice when it is missing or damaged");
    }
}

/// A signed tool refuses a package, or an excerpt of it, whose file has
/// another SHA-256 than the list gives, even with the listed MD5.
void FolderVerifier::checkListedSha256s(const tw::updater::ListedFiles& listed, const std::string& unpackDir,
                                        const std::string& where)
{
    for (const tw::updater::ListedFile& file : listed) {
        const std::string path = tw::updater::SafePaths::join(unpackDir, file.path);
        // A listed file that the package does not install was already reported by
        // checkListedFiles, which checkPackages calls just before with the same list.
        if (!Poco::File(path).exists())
            continue;
        const std::string sha256 = tw::util::FileDigests::calculateSha256(path);
        if (sha256 != file.sha256)
            report.problem(where, FILE_LIST_WITH_SHA256_NAME + " lists " + quoted(file.path) + " with SHA-256 " +
                                      file.sha256 + "; the package has " + sha256 +
                                      ": a tool built with a key refuses the package");
    }
}

void FolderVerifier::noteUnlistedFiles(const Catalogue& catalogue, const UpdateFolder& folder)
{
    // Starts with the folder's own four files, which are no packages. Anything else the catalogue
    // does not name gives a note, not a problem, as it does not keep a drive from being repaired.
    std::set<std::string> listed{CATALOGUE_NAME, FILE_LIST_NAME, FILE_LIST_WITH_SHA256_NAME, SIGNATURE_NAME};
    for (const auto& entry : catalogue.entries)
        listed.insert(entry->getPackageName());
    for (const std::string& name : folder.listFiles()) {
        if (listed.count(name) == 0)
            report.note(folder.describe(), "holds " + quoted(name) + ", which the catalogue does not list");
    }
}

// Judges by all problems in the report, so a Report that already held some before verify would
// make a good folder fail. With 5 entries and no problem the line ends in "5 package line(s), 0
// problem(s): the folder would repair a drive completely", and the result is OK; a single problem
// turns it into PROBLEMS.
int FolderVerifier::summarise(const UpdateFolder& folder, std::size_t entries)
{
    const bool complete = report.problems() == 0;
    report.line(folder.describe() + ": " + std::to_string(entries) + " package line(s), " +
                std::to_string(report.problems()) + " problem(s): the folder would " + (complete ? "" : "not ") +
                "repair a drive completely");
    return complete ? ExitCode::OK : ExitCode::PROBLEMS;
}

} // namespace tw::publish
