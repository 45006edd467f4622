// twbench: one operation of the repair per sub-command, on the tool's own
// code, for timing as a whole process. Prints one line with the result and
// exits 0 when the operation did what a repair needs of it.

#include "BenchListener.h"
#include "BenchUpdater.h"

#include "ClientTls.h"
#include "FileDigests.h"
#include "TidewellDirectory.h"
#include "UpdateFolderNames.h"
#include "PackageUnpacker.h"
#include "UnpackingRecord.h"

#include <Poco/Exception.h>
#include <Poco/Path.h>
#include <Poco/Thread.h>
#include <Poco/Timestamp.h>

#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Arguments = std::vector<std::string>;

const int OK = 0;
const int FAILED = 1;
const int USAGE = 2;

const char* const USAGE_TEXT =
    "usage: twbench [--ca <pem>] [--key <public-key>]... [--cut-at <byte>] <command> <arguments>\n"
    "  hash <file>                              MD5 of the file, as the repair computes it\n"
    "  check <drive> <folder-url>               the repair's check; exits 0 when nothing is to do\n"
    "  download <drive> <folder-url> <package> <file>\n"
    "                                           one package through the updater's transport\n"
    "  stream <drive> <folder-url> <package>    one package unpacked as it comes into its work folder\n"
    "                                           (.tmp/<md5>/unpack) as a repair does, taking up what a\n"
    "                                           cut try kept there\n"
    "  unpack <package> <folder>                extraction and side-entry check of a package\n"
    "  repair <drive> <folder-url>              check, then the whole run on a worker thread\n"
    "--ca trusts only the authorities of that PEM file for the update folder.\n"
    "--key (base64, as twpublish keygen prints it) makes check, download and repair require a\n"
    "folder signed by that key, as a build with TW_UPDATE_PUBLIC_KEY does.\n"
    "--cut-at makes stream cut its try, as a Cancel does, once the package has come up to\n"
    "that byte: the entries that came whole are kept with their record.\n";

/// The keys of --key: the updater then takes only what they signed.
std::vector<std::string> publicKeys;

/// --cut-at: where stream cuts its try.
std::optional<Poco::UInt64> cutAt;

/// Digits that fit a 64-bit count.
bool isByteCount(const std::string& text)
{
    return !text.empty() && text.size() < 20 && text.find_first_not_of("0123456789") == std::string::npos;
}

/// The Tidewell directory as the tool holds it: absolute, with a trailing
/// separator. The working folders (".tmp") are fixed from it on first use.
std::string useDrive(const std::string& drive)
{
    const std::string dir = Poco::Path(drive).makeDirectory().makeAbsolute().toString();
    tw::util::TidewellDirectory::setTidewellDir(dir);
    return dir;
}

std::string readPem(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Poco::FileNotFoundException("cannot read the authorities", path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int hash(const Arguments& args)
{
    const std::string digest = tw::util::FileDigests::calculateMD5(args[0]);
    std::cout << (digest.empty() ? "(unreadable)" : digest) << "  " << args[0] << "\n";
    return digest.empty() ? FAILED : OK;
}

int check(const Arguments& args)
{
    tw::bench::BenchUpdater updater(useDrive(args[0]), args[1], publicKeys);
    updater.setUpdateInfoFile(tw::updater::UpdateFolderNames::CATALOGUE);
    const int result = updater.checkForUpdates();
    std::cout << "check: " << result << "\n";
    return result == 0 ? OK : FAILED;
}

int download(const Arguments& args)
{
    tw::bench::BenchUpdater updater(useDrive(args[0]), args[1], publicKeys);
    tw::bench::BenchListener listener;
    updater.setListener(&listener);
    const std::size_t selected = updater.selectFromUpdateFolder();
    // The digest goes first on its line, as md5sum's does, so that the
    // bench compares the two sides' alike.
    const std::string md5 = updater.downloadOnly(args[2], args[3]);
    // With a key, the updater answers no digest for a package whose SHA-256
    // or size is not the signed one: a digest means both were checked.
    std::cout << md5 << "  download: " << selected << " selected, " << listener.progressReports()
              << " progress reports, last " << listener.lastPercent() << "%"
              << (publicKeys.empty() || md5.empty() ? "" : ", SHA-256 and size as signed") << "\n";
    return !md5.empty() && listener.progressReports() > 0 ? OK : FAILED;
}

/// The record's entries and where they end, as "<n> entries up to byte <offset>".
std::string recordSummary(const tw::updater::UnpackingRecord& record)
{
    return std::to_string(record.entries.size()) + " entries up to byte " + std::to_string(record.offset);
}

int stream(const Arguments& args)
{
    tw::bench::BenchUpdater updater(useDrive(args[0]), args[1], publicKeys);
    tw::bench::BenchListener listener;
    updater.setListener(&listener);
    updater.selectFromUpdateFolder();
    const tw::bench::BenchUpdater::Streamed streamed = updater.streamOnly(args[2], cutAt);
    const std::optional<tw::updater::UnpackingRecord> record = tw::updater::UnpackingRecord::read(streamed.recordPath);
    std::cout << "stream: " << streamed.outcome << " at byte " << updater.packageBytesCome() << ", "
              << listener.progressReports() << " progress reports, record "
              << (!record ? "none" : (record->verified ? "verified, " : "kept, ") + recordSummary(*record)) << "\n";
    // A cut is what the bench asked for only when it kept whole entries
    // for the next try to take up.
    const bool done = cutAt ? streamed.outcome == "cut" && record && !record->verified && !record->entries.empty()
                            : streamed.outcome == "verified" && record && record->verified;
    return done && listener.progressReports() > 0 ? OK : FAILED;
}

int unpack(const Arguments& args)
{
    // The log lives on a drive; unpacking touches nothing else of it.
    useDrive(Poco::Path(args[1]).makeAbsolute().parent().toString());
    const bool unpacked = tw::updater::PackageUnpacker::unpackChecked(args[0], args[1]).has_value();
    std::cout << "unpack: " << (unpacked ? "checked" : "FAILED") << "\n";
    return unpacked ? OK : FAILED;
}

/// The bytes this process has read through system calls (files and sockets
/// alike), where the system tells it (Linux); -1 elsewhere.
long long bytesReadSoFar()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return -1;
}

int repair(const Arguments& args)
{
    auto updater = std::make_unique<tw::bench::BenchUpdater>(useDrive(args[0]), args[1], publicKeys);
    tw::bench::BenchListener listener;
    updater->setListener(&listener);
    updater->setUpdateInfoFile(tw::updater::UpdateFolderNames::CATALOGUE);
    const int checked = updater->checkForUpdates();
    // The run alone, for a line that compares what comes after the check,
    // which is the same for every way of fetching.
    const Poco::Timestamp runStarted;
    if (checked != 0) {
        // As the controller does: the run on a worker thread of its own.
        Poco::Thread worker("update worker");
        worker.start(*updater);
        worker.join();
    }
    const double runSeconds = static_cast<double>(runStarted.elapsed()) / 1e6;
    std::cout << "repair: check " << checked << ", " << (listener.finished() ? "finished" : "NOT FINISHED") << ", "
              << listener.errors() << " error(s), " << listener.progressReports() << " progress reports, "
              << bytesReadSoFar() << " bytes read, run " << std::fixed << std::setprecision(4) << runSeconds << " s\n";
    return checked != 0 && listener.finished() && listener.errors() == 0 ? OK : FAILED;
}

struct Command
{
    std::size_t argumentCount;
    std::function<int(const Arguments&)> run;
};

} // namespace

int main(int argc, char** argv)
{
    const std::map<std::string, Command> commands = {
        {"hash", {1, hash}},     {"check", {2, check}},   {"download", {4, download}},
        {"stream", {3, stream}}, {"unpack", {2, unpack}}, {"repair", {2, repair}},
    };
    Arguments args(argv + 1, argv + argc);
    std::string caFile;
    while (args.size() >= 2 && (args[0] == "--ca" || args[0] == "--key" || args[0] == "--cut-at")) {
        if (args[0] == "--ca") {
            caFile = args[1];
        } else if (args[0] == "--key") {
            publicKeys.push_back(args[1]);
        } else if (isByteCount(args[1])) {
            cutAt = std::stoull(args[1]);
        } else {
            std::cerr << USAGE_TEXT;
            return USAGE;
        }
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty() || commands.count(args[0]) == 0 || args.size() - 1 != commands.at(args[0]).argumentCount) {
        std::cerr << USAGE_TEXT;
        return USAGE;
    }
    try {
        if (!caFile.empty())
            tw::util::ClientTls::overrideTrustedAuthorities(readPem(caFile));
        return commands.at(args[0]).run(Arguments(args.begin() + 1, args.end()));
    } catch (const Poco::Exception& e) {
        std::cerr << "twbench " << args[0] << ": " << e.displayText() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "twbench " << args[0] << ": " << e.what() << "\n";
    }
    return FAILED;
}
