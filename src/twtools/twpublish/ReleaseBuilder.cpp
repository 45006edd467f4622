/*
 * Builds an update folder from a release file: zipped packages, a catalogue, a file list that
 * vouches for the catalogue and, when a key is given, a second list with SHA-256s and a signed
 * statement. build() collects problems first and refuses before the folder is touched. From then
 * on output goes to partial names that PartialFiles keeps, and the lists, catalogue and signature
 * are read back before publish() renames everything into place. An exception before that leaves
 * the folder's earlier files as they were. The order is fixed by the digests: packages feed the
 * catalogue, the catalogue feeds the lists, and the signature covers them all.
 */
#include "ReleaseBuilder.h"

#include "Ed25519.h"
#include "ExitCodes.h"
#include "FileDigests.h"
#include "FileList.h"
#include "PublishedCatalogue.h"
#include "Sha256.h"
#include "SideEntries.h"
#include "SignedRelease.h"
#include "UpdateFolderNames.h"
#include "UpdateInfo.h"
#include "ZipWriter.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/MD5Engine.h>
#include <Poco/Path.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>

namespace tw::publish {

namespace {

using tw::updater::PublishedCatalogue;
using tw::updater::SignedRelease;
using tw::zip::ArchiveTooLargeException;
using tw::zip::ZipWriter;

// These names are bound as references, so no copy depends on the order in which static strings are
// constructed.
const std::string& CATALOGUE_NAME = tw::updater::UpdateFolderNames::CATALOGUE;
const std::string& FILE_LIST_NAME = tw::updater::UpdateFolderNames::FILE_LIST;
const std::string& FILE_LIST_WITH_SHA256_NAME = tw::updater::UpdateFolderNames::FILE_LIST_WITH_SHA256;
const std::string& SIGNATURE_NAME = tw::updater::UpdateFolderNames::SIGNATURE;

// makeDirectory() makes the last part of folder count as a folder even without a trailing
// separator. Without it, setFileName() would replace that part: "out" and "a.zip" would give
// "a.zip" instead of "out/a.zip".
std::string inFolder(const std::string& folder, const std::string& name)
{
    return Poco::Path(folder).makeDirectory().setFileName(name).toString();
}

/// Written under a name of its own and renamed when complete, so that a
/// file of the folder is never seen half-written.
std::string partialName(const std::string& name)
{
    return "." + name + ".partial";
}

// Clean-up runs in a destructor, perhaps while another exception is under way, so a failed removal
// must not throw. The removal is not recursive, so a folder that still holds something stays.
void removeQuietly(const std::string& path)
{
    try {
        Poco::File(path).remove();
    } catch (const Poco::Exception&) {
    }
}

// For a package "p" in directory "d" with installed file "a.dll" and 120 bytes, not flagged, the
// line is "p:<package MD5>:a.dll:<installed MD5>:d:120::false". Nothing is escaped, so a colon
// inside a field would shift the fields after it.
std::string catalogueLine(const PackagePlan& plan, const std::string& packageMd5, Poco::UInt64 size,
                          const std::string& installedMd5)
{
    const ReleasePackage& package = plan.package;
    // The seventh field is reserved and stays empty.
    return package.name + ":" + packageMd5 + ":" + package.installed + ":" + installedMd5 + ":" +
           package.directory + ":" + std::to_string(size) + "::" + (package.flagged ? "true" : "false") + "\n";
}

// Hashes the text in memory. The digest fits the file written later because writeText() writes in
// binary and changes no line ends.
std::string md5OfText(const std::string& text)
{
    Poco::MD5Engine md5;
    md5.update(text);
    return Poco::DigestEngine::digestToHex(md5.digest());
}

/// Writes the entries in byte order of their names with the side entries
/// among them; a side entry's name always follows its file's, so its
/// digest is known when it is written. Returns the files with their
/// digests and sizes, in that order.
tw::updater::ListedFiles writeEntries(ZipWriter& zip, const PackagePlan& plan, ProgressBar& progress)
{
    // A null pointer marks a side entry, which has no source file; its text is made from the
    // digest of the file it describes. The sorted map puts the side entries in their places among
    // the files.
    std::map<std::string, const PlannedEntry*> byName;
    for (const PlannedEntry& entry : plan.entries) {
        byName[entry.name] = &entry;
        if (!entry.isFolder)
            byName[tw::util::SideEntries::sideEntryOf(entry.name)] = nullptr;
    }
    tw::updater::ListedFiles files;
    std::map<std::string, std::string> digests;
    for (const auto& [name, entry] : byName) {
        if (entry == nullptr) {
            // at() throws if the described file has not been written yet, so a break in the name
            // order cannot yield a side entry with an empty digest.
            std::istringstream side(digests.at(tw::util::SideEntries::describedFile(name)) + "\n");
            // The empty callback keeps side entries out of the progress count, whose total holds
            // only the bytes of the planned files.
            zip.addFile(name, side, {});
        } else if (entry->isFolder) {
            zip.addDirectory(name);
        } else {
            std::ifstream bytes(std::filesystem::u8path(entry->sourcePath), std::ios::binary);
            if (!bytes)
                throw Poco::OpenFileException("Cannot read", entry->sourcePath);
            digests[name] = zip.addFile(name, bytes, [&progress](Poco::Int64 read) { progress.advance(read); });
            // The size and SHA-256 are those of the file just added, so they must be taken before
            // the next addFile().
            files.push_back({name, digests[name], zip.lastFileSize(), zip.lastFileSha256()});
        }
    }
    return files;
}

// A file that cannot be opened gives empty text and no exception; it is then up to the caller's
// parser to refuse it.
std::string readText(const std::string& path)
{
    std::ifstream file(std::filesystem::u8path(path), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream file(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
    file << text;
    // Closing flushes the last buffered bytes, so the stream is tested only afterwards; a full
    // disk may show up no earlier than here.
    file.close();
    if (!file)
        throw Poco::WriteFileException("Cannot write", path);
}

tw::updater::SignedFile signedFileOf(const std::string& text)
{
    tw::util::Sha256 sha256;
    sha256.update(text.data(), text.size());
    return {sha256.hex(), static_cast<Poco::Int64>(text.size())};
}

// The name must match exactly, case included. planPackage() has already checked that the installed
// file is among the package's files, so the exception guards against the two disagreeing.
std::string installedFileMd5(const tw::updater::ListedFiles& files, const std::string& installed)
{
    for (const tw::updater::ListedFile& file : files) {
        if (file.path == installed)
            return file.md5;
    }
    throw Poco::NotFoundException("The installed file was not written", installed);
}

} // namespace

PartialFiles::PartialFiles(const std::string& folder) : folder(folder)
{
    // Noted before the folder is created, since afterwards nothing would tell a folder of this
    // build from one that was there before.
    createdFolder = !Poco::File(folder).exists();
    Poco::File(folder).createDirectories();
}

// Must be called before the partial file is written, so that a failure halfway through the writing
// still finds it on the list.
void PartialFiles::add(const std::string& partial, const std::string& final)
{
    files.emplace_back(partial, final);
}

void PartialFiles::publish()
{
    // Files are renamed in the order they were added: packages, file lists, catalogue, then the
    // signature. If a rename throws, the list is still whole, and discard() removes the partial
    // files that remain.
    for (const auto& [partial, final] : files)
        Poco::File(partial).renameTo(final);
    // With the list empty and the folder no longer counted as created here, the destructor has
    // nothing left to undo.
    files.clear();
    createdFolder = false;
}

// Removes the partial files first, since the folder can only go once it is empty. A second call
// does nothing, so build() may call this itself before the destructor does.
void PartialFiles::discard()
{
    for (const auto& file : files)
        removeQuietly(file.first);
    files.clear();
    // Only an empty folder goes: whatever else appeared in it meanwhile is
    // not this build's to remove.
    if (createdFolder)
        removeQuietly(folder);
    createdFolder = false;
}

// Covers the exits by exception; after publish() it has no effect.
PartialFiles::~PartialFiles()
{
    discard();
}

// 2147483647 bytes, one byte short of 2 GiB.
const Poco::UInt64 ReleaseBuilder::LARGEST_PACKAGE = std::numeric_limits<Poco::Int32>::max();

// The stream and the progress bar are kept by reference and must outlive the builder.
ReleaseBuilder::ReleaseBuilder(Report& problems, std::ostream& out, ProgressBar& progress, Poco::UInt64 largestPackage)
    : problems(problems), out(out), progress(progress), largestPackage(largestPackage)
{
}

// Returns ExitCode::OK, or ExitCode::PROBLEMS once the problems are in the report. Failures to
// read or write, and output that does not read back, leave as exceptions.
int ReleaseBuilder::build(const std::string& releasePath, const std::string& folder,
                          const std::optional<Signing>& signing)
{
    const Release release = readReleaseFile(releasePath, problems);
    checkReleaseAsAWhole(release, releasePath, folder, problems);
    std::vector<PackagePlan> plans;
    Poco::UInt64 totalBytes = 0;
    for (const ReleasePackage& package : release.packages) {
        // Planning goes on after a package with problems, so that one run reports those of all
        // packages.
        plans.push_back(planPackage(package, releasePath, problems));
        totalBytes += plans.back().bytes;
    }
    if (Poco::File(folder).exists() && !Poco::File(folder).isDirectory())
        problems.problem(folder, "is not a folder");
    std::optional<Poco::UInt64> signedRelease;
    // checkSigning() returns no number only after reporting a problem. Past the refusal below,
    // signedRelease therefore holds a value whenever signing does, and it is dereferenced later
    // without a test.
    if (signing)
        signedRelease = checkSigning(*signing, folder);
    if (problems.problems() > 0)
        return refuse();

    // The first step that changes the disk: the constructor creates the folder if it is missing.
    PartialFiles partials(folder);
    progress.start(static_cast<Poco::Int64>(totalBytes));
    std::string catalogue;
    std::vector<tw::updater::FileList::Package> listed;
    std::vector<WrittenPackage> packages;
    for (const PackagePlan& plan : plans) {
        std::optional<WrittenPackage> written = writePackage(plan, folder, partials);
        // One package too large refuses the release; the packages after it
        // would be written only to be thrown away.
        if (!written) {
            progress.finish();
            // Discarded before refuse(), whose message says that nothing was written.
            partials.discard();
            return refuse();
        }
        catalogue += written->catalogueLine;
        listed.push_back(written->listed);
        packages.push_back(*written);
    }
    progress.finish();
    // Made only when the catalogue text is complete, since the list carries its MD5 and size. The
    // packages are copied here because the signed list may still need them.
    const std::string fileList = tw::updater::FileList(md5OfText(catalogue), catalogue.size(), listed).write();
    // Only a signature makes the SHA-256s worth anything: whoever serves an
    // unsigned folder can write both digests of whatever it serves.
    std::optional<std::string> fileListWithSha256;
    if (signing)
        fileListWithSha256 = tw::updater::FileList(md5OfText(catalogue), catalogue.size(), std::move(listed),
                                                   tw::updater::FileList::Format::Md5AndSha256)
                                 .write();
    // Tested while the three texts are still only in memory, so none of them is written for a
    // release that is refused.
    checkSizes(catalogue, fileList, fileListWithSha256);
    if (problems.problems() > 0) {
        partials.discard();
        return refuse();
    }
    writeFileList(FILE_LIST_NAME, fileList, catalogue, folder, partials);
    if (fileListWithSha256)
        writeFileList(FILE_LIST_WITH_SHA256_NAME, *fileListWithSha256, catalogue, folder, partials);
    // Added after the packages and the lists, so publish() renames the catalogue only when the
    // files it depends on are in place.
    writeCatalogue(catalogue, folder, plans.size(), partials);
    if (signing)
        writeSignature(*signing, *signedRelease, catalogue, fileList, *fileListWithSha256, packages, folder, partials);
    // The signature has to be made before this call, because it hashes the packages under their
    // partial names.
    partials.publish();
    // Comes after publish(), so a build that fails earlier leaves a signed folder with its
    // signature.
    if (!signing)
        removeOldSignature(folder);
    // By now the partial files carry their final names and are not taken for strangers.
    noteOtherFiles(release, folder);
    out << "wrote " << plans.size() << " package(s), " << FILE_LIST_NAME
        << (signing ? ", " + FILE_LIST_WITH_SHA256_NAME : std::string()) << " and " << CATALOGUE_NAME << " to "
        << folder << "\n";
    if (signing)
        out << "signed release " << *signedRelease << " in " << SIGNATURE_NAME << " with the key "
            << tw::util::Ed25519::publicKeyOf(signing->privateKeyPem) << "\n";
    return ExitCode::OK;
}

// Only reports and picks the exit code; a caller that has begun writing must discard its partial
// files first.
int ReleaseBuilder::refuse()
{
    problems.line("release refused: " + std::to_string(problems.problems()) + " problem(s); nothing was written");
    return ExitCode::PROBLEMS;
}

// Writes one package under its partial name and returns its catalogue line, its listing and its
// size. A package that is too large is reported and gives no value; other failures throw.
std::optional<ReleaseBuilder::WrittenPackage> ReleaseBuilder::writePackage(const PackagePlan& plan,
                                                                           const std::string& folder,
                                                                           PartialFiles& partials)
{
    const std::string& name = plan.package.name;
    const std::string partial = inFolder(folder, partialName(name));
    partials.add(partial, inFolder(folder, name));
    progress.setLabel(name);
    auto files = std::make_shared<tw::updater::ListedFiles>();
    try {
        // The writer lives only inside this block, so the archive is finished and closed before
        // its size and MD5 are taken from the file below.
        ZipWriter zip(partial, largestPackage);
        *files = writeEntries(zip, plan, progress);
        zip.finish();
    } catch (const ArchiveTooLargeException&) {
        problems.problem("package \"" + name + "\"", "would be larger than " + std::to_string(largestPackage) +
                                                        " bytes, the largest package the tool reads");
        return std::nullopt;
    }
    // The size of the finished zip, not of its source files; the catalogue and the signature both
    // state this number.
    const Poco::UInt64 size = Poco::File(partial).getSize();
    const std::string packageMd5 = tw::util::FileDigests::calculateMD5(partial);
    const std::string installedMd5 = installedFileMd5(*files, plan.package.installed);
    // The bar shares the terminal with this line.
    progress.clear();
    out << name << "  " << size << " bytes  md5 " << packageMd5 << "  installed file " << plan.package.installed
        << " md5 " << installedMd5 << "\n" << std::flush;
    return WrittenPackage{catalogueLine(plan, packageMd5, size, installedMd5), {name, packageMd5, files}, partial,
                          size};
}

// Picks the release number to sign. With the folder at release 7, no --release gives 8, --release
// 9 gives 9 and --release 7 is refused. Without a signature file the folder counts as release 0,
// so the first number is 1.
std::optional<Poco::UInt64> ReleaseBuilder::checkSigning(const Signing& signing, const std::string& folder)
{
    // The public key is not used here; deriving it shows that the key can be read before any
    // package is written.
    try {
        tw::util::Ed25519::publicKeyOf(signing.privateKeyPem);
    } catch (const Poco::DataFormatException&) {
        problems.problem(signing.keyFile, "is no private key as twpublish keygen writes one");
        return std::nullopt;
    }
    // The folder's own statement tells the release it is at; its signature
    // is not checked, since the folder is the publisher's own.
    const std::string path = inFolder(folder, SIGNATURE_NAME);
    Poco::UInt64 current = 0;
    if (Poco::File(path).exists()) {
        try {
            current = SignedRelease::parse(readText(path)).release;
        } catch (const tw::updater::SignatureException& e) {
            // With no readable number there is nothing to add one to or compare with, so only a
            // number given by the user can be used, and it skips the comparison below.
            if (!signing.release) {
                problems.problem(path, "cannot be read (" + e.message() +
                                           "), so the release number it is at is unknown: give --release with a "
                                           "number above the last one published");
                return std::nullopt;
            }
            problems.note(path, "cannot be read (" + e.message() + "); signing release " +
                                    std::to_string(*signing.release) + " as given");
            return signing.release;
        }
    }
    const Poco::UInt64 largest = static_cast<Poco::UInt64>(std::numeric_limits<Poco::Int64>::max());
    if (signing.release && *signing.release <= current) {
        problems.problem("--release " + std::to_string(*signing.release),
                         "is not above release " + std::to_string(current) + " of " + path +
                             ": release numbers only grow, since a tool that saw one refuses any lower, and "
                             "two releases under one number could not be told apart");
        return std::nullopt;
    }
    // Keeps current + 1 within the signed 64-bit range, which ends at 9223372036854775807.
    if (!signing.release && current == largest) {
        problems.problem(path, "is at the last release number there is");
        return std::nullopt;
    }
    return signing.release ? *signing.release : current + 1;
}

// Records the digest and size of each file in one statement, then signs it. The catalogue and
// lists are hashed from the very texts that were written, the packages from their partial files.
void ReleaseBuilder::writeSignature(const Signing& signing, Poco::UInt64 release, const std::string& catalogue,
                                    const std::string& fileList, const std::string& fileListWithSha256,
                                    const std::vector<WrittenPackage>& packages, const std::string& folder,
                                    PartialFiles& partials)
{
    SignedRelease statement;
    statement.release = release;
    // Poco::Timestamp counts in UTC, so the literal Z at the end is right.
    statement.signedAt = Poco::DateTimeFormatter::format(Poco::Timestamp(), "%Y-%m-%dT%H:%M:%SZ");
    statement.catalogue = signedFileOf(catalogue);
    statement.fileList = signedFileOf(fileList);
    // Signed as a package of its name: an older tool reads this form of the
    // statement as before, and never asks for a package the catalogue does
    // not list.
    statement.packages[FILE_LIST_WITH_SHA256_NAME] = signedFileOf(fileListWithSha256);
    for (const WrittenPackage& package : packages) {
        const std::string sha256 = tw::util::FileDigests::calculateSha256(package.partialPath);
        // An empty digest means the file could not be read; without this test it would be signed
        // as if it were one.
        if (sha256.empty())
            throw Poco::ReadFileException("Cannot read", package.partialPath);
        statement.packages[package.listed.name] = {sha256, static_cast<Poco::Int64>(package.size)};
    }
    const std::string partial = inFolder(folder, partialName(SIGNATURE_NAME));
    partials.add(partial, inFolder(folder, SIGNATURE_NAME));
    writeText(partial, statement.signedWith(signing.privateKeyPem));
    // Read back the way the tool reads it, with the key's public half.
    const std::string publicKey = tw::util::Ed25519::publicKeyOf(signing.privateKeyPem);
    // A statement that differs from the one built, or does not verify, throws before publish(), so
    // it never gets its final name.
    if (!(SignedRelease::readVerified(readText(partial), {publicKey}) == statement))
        throw Poco::DataFormatException("The signature does not read back", partial);
}

void ReleaseBuilder::removeOldSignature(const std::string& folder)
{
    // Only a signed folder has it, and it lists the files this build replaced.
    const std::string signedList = inFolder(folder, FILE_LIST_WITH_SHA256_NAME);
    if (Poco::File(signedList).exists()) {
        Poco::File(signedList).remove();
        problems.note(signedList, "removed: it belongs to a signed folder, and listed the files this build replaced");
    }
    const std::string path = inFolder(folder, SIGNATURE_NAME);
    if (!Poco::File(path).exists())
        return;
    // Its number goes with it, and the next signed build cannot find it.
    std::string release;
    // A statement that cannot be parsed is removed all the same; release then stays empty and the
    // note gives no number.
    try {
        release = std::to_string(SignedRelease::parse(readText(path)).release);
    } catch (const tw::updater::SignatureException&) {
    }
    Poco::File(path).remove();
    problems.note(path, "removed: it vouched for the files this build replaced; a tool built with a key refuses "
                        "the folder until it is signed again with --sign" +
                            (release.empty() ? std::string()
                                             : " and a --release above " + release + ", the release it was at"));
}

/// The tool reads no more than this of either file; a release that needs
/// more would never be read whole.
void ReleaseBuilder::checkSizes(const std::string& catalogue, const std::string& fileList,
                                const std::optional<std::string>& fileListWithSha256)
{
    struct Limit
    {
        const std::string& name;
        std::size_t size;
        std::size_t most;
    };
    // Each text is tested, so every one that is too long gets its own problem. A missing signed
    // list counts as 0 bytes and passes, and a text of exactly the limit passes too.
    for (const Limit& limit : {Limit{CATALOGUE_NAME, catalogue.size(), PublishedCatalogue::MAX_CATALOGUE_BYTES},
                               Limit{FILE_LIST_NAME, fileList.size(), PublishedCatalogue::MAX_FILE_LIST_BYTES},
                               Limit{FILE_LIST_WITH_SHA256_NAME, fileListWithSha256 ? fileListWithSha256->size() : 0,
                                     PublishedCatalogue::MAX_FILE_LIST_BYTES}}) {
        if (limit.size > limit.most)
            problems.problem(limit.name, "would be " + std::to_string(limit.size) + " bytes, more than the tool reads (" +
                                             std::to_string(limit.most) + ")");
    }
}

// Serves both lists; the text already has its format, and the same reader checks either one.
void ReleaseBuilder::writeFileList(const std::string& name, const std::string& text, const std::string& catalogue,
                                   const std::string& folder, PartialFiles& partials)
{
    const std::string partial = inFolder(folder, partialName(name));
    partials.add(partial, inFolder(folder, name));
    writeText(partial, text);
    // Read back the way the tool reads it: it must vouch for this catalogue.
    if (!tw::updater::FileList::read(readText(partial)).describes(catalogue))
        throw Poco::DataFormatException("The file list does not read back for its catalogue", partial);
}

void ReleaseBuilder::writeCatalogue(const std::string& text, const std::string& folder, std::size_t packageCount,
                                    PartialFiles& partials)
{
    const std::string partial = inFolder(folder, partialName(CATALOGUE_NAME));
    partials.add(partial, inFolder(folder, CATALOGUE_NAME));
    writeText(partial, text);
    // Read back the way the tool reads it: every package must be there.
    std::ifstream written(std::filesystem::u8path(partial), std::ios::binary);
    // Only the number of entries is compared: 2 read back for 3 packages throws, and the message
    // says "2 of 3".
    const std::size_t readBack = tw::updater::UpdateInfo::read(written)->entries().size();
    if (readBack != packageCount)
        throw Poco::DataFormatException("The catalogue does not read back whole",
                                        std::to_string(readBack) + " of " + std::to_string(packageCount));
}

// Only tells of other files and removes none. They may be packages of an earlier release.
void ReleaseBuilder::noteOtherFiles(const Release& release, const std::string& folder)
{
    std::set<std::string> written{CATALOGUE_NAME, FILE_LIST_NAME, FILE_LIST_WITH_SHA256_NAME, SIGNATURE_NAME};
    for (const ReleasePackage& package : release.packages)
        written.insert(package.name);
    std::vector<std::string> names;
    Poco::File(folder).list(names);
    // The order in which a folder is listed depends on the file system; sorting keeps the notes in
    // the same order from run to run.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (written.count(name) == 0)
            problems.note(folder, "also holds \"" + name + "\", which the catalogue does not list");
    }
}

} // namespace tw::publish
