/*
 * Turns the arguments into an Invocation, routes the log, and runs the one command named, whose
 * return value becomes the exit code. The form of the command line is checked in full before a
 * file or folder is touched, so the commands can use their operands without checking again. A
 * UsageError, also one thrown later for a bad folder location or CA file, ends in the usage text
 * and exit code 2. Other failures give a single message and exit code 3.
 */
#include "CommandLine.h"

#include "Base64.h"
#include "ClientTls.h"
#include "DriveStatus.h"
#include "Ed25519.h"
#include "ExitCodes.h"
#include "FileUtils.h"
#include "FolderVerifier.h"
#include "Logging.h"
#include "PrivateKeyFile.h"
#include "ProgressBar.h"
#include "ReleaseBuilder.h"
#include "Report.h"
#include "UpdateFolder.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Logger.h>
#include <Poco/NullChannel.h>
#include <Poco/PatternFormatter.h>
#include <Poco/StreamChannel.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace tw::publish {

namespace {

const char* const USAGE = R"(usage:
  twpublish build [--sign <key-file> [--release <n>]] [--verbose] <release-file> <folder>
      Writes the packages of the release and the catalogue twupdate.info
      into <folder>. Refuses the whole release, writing nothing, when a
      name, a path or a package would not work for the tool. With --sign,
      writes twupdate.sig last: the SHA-256 and size of every file, signed
      with the private key. Without it, removes a twupdate.sig of an
      earlier build, which would no longer match.
  twpublish verify [--key <public-key>]... [--ca-file <pem>] [--verbose] <folder-or-https-url>
      Reads the update folder the way the repair tool does and lists every
      problem, one per line, then a summary. With --key (once or twice),
      also checks twupdate.sig as a tool built with those keys does.
  twpublish status [--ca-file <pem>] [--verbose] <drive> <folder-or-https-url>
      Tells which packages the Tidewell directory <drive> needs and why,
      changing nothing on it.
  twpublish keygen <key-file>
      Writes a new private key to <key-file>, which must not exist,
      readable by its owner only, and prints its public key: the line for
      --key and the build setting TW_UPDATE_PUBLIC_KEY.

options:
  --ca-file <pem>  trust only the certificate authorities of this PEM file
                   for https addresses (default: those built into the tool,
                   or the system's)
  --sign <key-file>
                   sign the folder with this private key (keygen's)
  --release <n>    the release number to sign, above the folder's current
                   one (default: one more than it, or 1)
  --key <public-key>
                   a public key as keygen prints it; the folder must be
                   signed with one of those given (at most two)
  --verbose        log the tool's own messages on standard error

exit codes: 0 ok (written / folder complete / drive needs nothing / key
  written), 1 problems (release refused / folder incomplete / drive needs
  packages), 2 usage error, 3 failure (a file could not be read or written,
  the key file exists already, or the catalogue could not be had for
  status).
)";

/// A command line that is not understood.
class UsageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// What parse hands to the commands. The number of operands is already right for the command, an
// empty keyFile means an unsigned build, and release is set only together with a keyFile.
struct Invocation
{
    std::string command;
    std::vector<std::string> operands;
    std::string caFile;
    std::string keyFile;
    std::optional<Poco::UInt64> release;
    std::vector<std::string> publicKeys;
    bool verbose = false;
};

// The keys are also the list of known commands. The counts are exact: one operand too many is as
// wrong as one too few.
const std::map<std::string, std::size_t> OPERAND_COUNTS = {
    {"build", 2}, {"verify", 1}, {"status", 2}, {"keygen", 1}};

/// A tool is built with one key, or two while publishers move to a new one.
const std::size_t MOST_PUBLIC_KEYS = 2;
const std::size_t PUBLIC_KEY_BYTES = 32;

// Moves the caller's loop index on to the value, so that the loop does not read it again as an
// option or operand. For {"verify", "--key"} the index goes from 1 to 2, the size, and the message
// names args[1]. The value is taken as it is, even when it starts with "-".
const std::string& optionValue(const std::vector<std::string>& args, std::size_t& i, const std::string& what)
{
    if (++i == args.size())
        throw UsageError(args[i - 1] + " needs " + what);
    return args[i];
}

/// 1 to 2^63 - 1 in decimal, as twupdate.sig carries it.
Poco::UInt64 releaseNumber(const std::string& text)
{
    const Poco::UInt64 largest = static_cast<Poco::UInt64>(std::numeric_limits<Poco::Int64>::max());
    Poco::UInt64 value = 0;
    // The largest number allowed, 9223372036854775807, has 19 digits, and any 19 digits fit an
    // unsigned 64-bit value, so the loop below cannot overflow and one comparison afterwards is
    // enough. A leading zero is refused, which rules out both "0" and "07".
    bool valid = !text.empty() && text.size() <= 19 && text[0] != '0' &&
                 text.find_first_not_of("0123456789") == std::string::npos;
    for (std::size_t i = 0; valid && i < text.size(); ++i)
        value = value * 10 + static_cast<Poco::UInt64>(text[i] - '0');
    if (!valid || value > largest)
        throw UsageError("--release " + text + " is not a whole number from 1 to " + std::to_string(largest));
    return value;
}

// Checks that the text is Base64 for exactly 32 bytes, but returns the text itself: the verifier
// takes its keys in that form and prints them so.
std::string publicKey(const std::string& text)
{
    std::string bytes;
    if (!tw::util::Base64::decode(text, bytes) || bytes.size() != PUBLIC_KEY_BYTES)
        throw UsageError("--key " + text + " is no public key as twpublish keygen prints one");
    return text;
}

Invocation parse(const std::vector<std::string>& args)
{
    if (args.empty())
        throw UsageError("no command");
    Invocation invocation;
    invocation.command = args[0];
    const auto expected = OPERAND_COUNTS.find(invocation.command);
    if (expected == OPERAND_COUNTS.end())
        throw UsageError("unknown command \"" + invocation.command + "\"");
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An option is accepted only for the commands that use it. Given to another command, as in
        // "build --key", it falls through to the unknown option below.
        if (arg == "--verbose") {
            invocation.verbose = true;
        } else if (arg == "--ca-file" && (invocation.command == "verify" || invocation.command == "status")) {
            invocation.caFile = optionValue(args, i, "a file");
        } else if (arg == "--sign" && invocation.command == "build") {
            invocation.keyFile = optionValue(args, i, "a key file");
        } else if (arg == "--release" && invocation.command == "build") {
            invocation.release = releaseNumber(optionValue(args, i, "a number"));
        } else if (arg == "--key" && invocation.command == "verify") {
            invocation.publicKeys.push_back(publicKey(optionValue(args, i, "a public key")));
            if (invocation.publicKeys.size() > MOST_PUBLIC_KEYS)
                throw UsageError("--key is given at most twice");
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone "-" does not come here and counts as an operand. A folder whose name starts
            // with "-" has to be written with a path before it, such as "./-x".
            throw UsageError("unknown option \"" + arg + "\" for " + invocation.command);
        } else {
            invocation.operands.push_back(arg);
        }
    }
    // Counted after the loop, because options and operands may be mixed in any order.
    if (invocation.operands.size() != expected->second)
        throw UsageError(invocation.command + " takes " + std::to_string(expected->second) + " argument(s)");
    // Also left until the loop is done: --release may stand before the --sign it belongs to.
    if (invocation.release && invocation.keyFile.empty())
        throw UsageError("--release numbers a signed release: it needs --sign");
    return invocation;
}

/// The tool's modules log through its application logger; here that goes
/// to err, and only with --verbose, so that nothing is ever written to a
/// log file on a drive or in the working folder.
class LoggingRoute
{
public:
    LoggingRoute(std::ostream& err, bool verbose);
    /// The stream may go before the loggers do.
    ~LoggingRoute()
    {
        Poco::AutoPtr<Poco::NullChannel> nowhere(new Poco::NullChannel);
        Poco::Logger::setChannel("", nowhere);
    }
    // A copy would silence the loggers in its destructor while the first object is still in use.
    LoggingRoute(const LoggingRoute&) = delete;
    LoggingRoute& operator=(const LoggingRoute&) = delete;
};

LoggingRoute::LoggingRoute(std::ostream& err, bool verbose)
{
    // Called before the channel and level are set, so that whatever it sets up on first use is
    // replaced below and not the other way round.
    tw::util::appLogger();
    Poco::AutoPtr<Poco::PatternFormatter> formatter(new Poco::PatternFormatter("[%q] %t"));
    Poco::AutoPtr<Poco::StreamChannel> stream(new Poco::StreamChannel(err));
    // The formatter puts the priority's letter before the text and passes the line to the stream.
    // The loggers hold their own references to the channel, so it outlives the pointers of this
    // constructor.
    Poco::AutoPtr<Poco::FormattingChannel> channel(new Poco::FormattingChannel(formatter, stream));
    // The empty name reaches the root logger and every logger that exists by now; later ones
    // inherit from their parent.
    Poco::Logger::setChannel("", channel);
    // Message priorities start at 1, so level 0 lets none of them through.
    Poco::Logger::setLevel("", verbose ? Poco::Message::PRIO_DEBUG : 0);
}

// Looks for the PEM header first, so that a file of another kind, such as a certificate in binary
// form, is reported as a usage error here and not as a failed connection later.
void trustAuthoritiesOf(const std::string& caFile)
{
    const std::string pem = tw::util::FileUtils::readFile(caFile);
    if (pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos)
        throw UsageError("--ca-file " + caFile + " holds no PEM certificate");
    tw::util::ClientTls::overrideTrustedAuthorities(pem);
}

// A location that UpdateFolder cannot accept is a mistake on the command line and gets exit code
// 2. Other exceptions pass through and end in exit code 3.
std::unique_ptr<UpdateFolder> openFolder(const std::string& location)
{
    try {
        return UpdateFolder::open(location);
    } catch (const Poco::InvalidArgumentException& e) {
        throw UsageError(e.message() + ": " + location);
    }
}

/// The key file's bytes as they are; a key file that cannot be read fails
/// the command like a release file that cannot be.
std::string readKeyFile(const std::string& path)
{
    std::ifstream file(std::filesystem::u8path(path), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    // A failed open leaves its mark on file. An empty file marks only text as failed, so it passes
    // here and gives an empty string.
    if (!file)
        throw Poco::OpenFileException("Cannot read the key file", path);
    return text.str();
}

int build(const Invocation& invocation, std::ostream& out, std::ostream& err)
{
    std::optional<ReleaseBuilder::Signing> signing;
    // The key is read before the builder exists, so an unreadable key file ends the command with
    // the folder untouched.
    if (!invocation.keyFile.empty())
        signing = ReleaseBuilder::Signing{invocation.keyFile, readKeyFile(invocation.keyFile), invocation.release};
    // Refusals go to err, while out is left to the builder. In verify and status the report is the
    // result itself and goes to out.
    Report problems(err);
    auto progress = ProgressBar::forStandardError();
    problems.setProgressBar(progress.get());
    return ReleaseBuilder(problems, out, *progress).build(invocation.operands[0], invocation.operands[1], signing);
}

int verify(const Invocation& invocation, std::ostream& out)
{
    auto folder = openFolder(invocation.operands[0]);
    Report report(out);
    auto progress = ProgressBar::forStandardError();
    report.setProgressBar(progress.get());
    return FolderVerifier(report, *progress, invocation.publicKeys).verify(*folder);
}

/// Only the public key is ever printed; the private one goes to its file
/// alone.
int keygen(const Invocation& invocation, std::ostream& out)
{
    const std::string privateKey = tw::util::Ed25519::generatePrivateKeyPem();
    // Comes before the public key is printed: when the file exists already this throws, and no
    // public key is shown whose private half was not kept.
    PrivateKeyFile::create(invocation.operands[0], privateKey);
    out << tw::util::Ed25519::publicKeyOf(privateKey) << "\n";
    return ExitCode::OK;
}

int status(const Invocation& invocation, std::ostream& out, std::ostream& err)
{
    // Outside the try block, so that a bad location still reaches runTwPublish as a usage error.
    auto folder = openFolder(invocation.operands[1]);
    Report report(out);
    try {
        return DriveStatus(report).show(invocation.operands[0], *folder);
    } catch (const Poco::Exception& e) {
        // Prints message() and not displayText(), which would put the kind of the exception, such
        // as "I/O error", before a text that is already complete.
        err << "twpublish: " << e.message() << "\n";
    }
    return ExitCode::FAILED;
}

int dispatch(const Invocation& invocation, std::ostream& out, std::ostream& err)
{
    if (invocation.command == "build")
        return build(invocation, out, err);
    if (invocation.command == "keygen")
        return keygen(invocation, out);
    // Done before verify or status opens the folder, so that its first connection already trusts
    // only these authorities.
    if (!invocation.caFile.empty())
        trustAuthoritiesOf(invocation.caFile);
    if (invocation.command == "verify")
        return verify(invocation, out);
    // Only status is left here, because parse lets no other command name through.
    return status(invocation, out, err);
}

} // namespace

std::string usageText()
{
    return USAGE;
}

int runTwPublish(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    // Help counts only as the sole argument. "build --help" goes to parse, which reports an
    // unknown option and exit code 2.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
        out << USAGE;
        return ExitCode::OK;
    }
    try {
        const Invocation invocation = parse(args);
        // Needs the parsed --verbose, so errors of parse itself come before any routing. When the
        // command throws, this object is destroyed before a handler below writes to err.
        const LoggingRoute logging(err, invocation.verbose);
        return dispatch(invocation, out, err);
    } catch (const UsageError& e) {
        // The handlers go from special to general: UsageError and Poco::Exception both derive from
        // std::exception, and the last handler would lose the usage text of the one and, as what()
        // gives only a Poco exception's kind, the details of the other.
        err << "twpublish: " << e.what() << "\n" << USAGE;
        return ExitCode::USAGE;
    } catch (const Poco::Exception& e) {
        err << "twpublish: " << e.displayText() << "\n";
    } catch (const std::exception& e) {
        err << "twpublish: " << e.what() << "\n";
    }
    // Both general handlers end here.
    return ExitCode::FAILED;
}

} // namespace tw::publish
