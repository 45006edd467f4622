#include "CommandLine.h"

#include "ClientTls.h"
#include "DriveStatus.h"
#include "ExitCodes.h"
#include "FileUtils.h"
#include "FolderVerifier.h"
#include "Logging.h"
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

#include <map>
#include <stdexcept>

namespace tw::publish {

namespace {

const char* const USAGE = R"(usage:
  twpublish build [--verbose] <release-file> <folder>
      Writes the packages of the release and the catalogue twupdate.info
      into <folder>. Refuses the whole release, writing nothing, when a
      name, a path or a package would not work for the tool.
  twpublish verify [--ca-file <pem>] [--verbose] <folder-or-https-url>
      Reads the update folder the way the repair tool does and lists every
      problem, one per line, then a summary.
  twpublish status [--ca-file <pem>] [--verbose] <drive> <folder-or-https-url>
      Tells which packages the Tidewell directory <drive> needs and why,
      changing nothing on it.

options:
  --ca-file <pem>  trust only the certificate authorities of this PEM file
                   for https addresses (default: those built into the tool,
                   or the system's)
  --verbose        log the tool's own messages on standard error

exit codes: 0 ok (written / folder complete / drive needs nothing),
  1 problems (release refused / folder incomplete / drive needs packages),
  2 usage error, 3 failure (a file could not be read or written, or the
  catalogue could not be had for status).
)";

/// A command line that is not understood.
class UsageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct Invocation
{
    std::string command;
    std::vector<std::string> operands;
    std::string caFile;
    bool verbose = false;
};

const std::map<std::string, std::size_t> OPERAND_COUNTS = {{"build", 2}, {"verify", 1}, {"status", 2}};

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
        if (arg == "--verbose") {
            invocation.verbose = true;
        } else if (arg == "--ca-file" && invocation.command != "build") {
            if (++i == args.size())
                throw UsageError("--ca-file needs a file");
            invocation.caFile = args[i];
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw UsageError("unknown option \"" + arg + "\" for " + invocation.command);
        } else {
            invocation.operands.push_back(arg);
        }
    }
    if (invocation.operands.size() != expected->second)
        throw UsageError(invocation.command + " takes " + std::to_string(expected->second) + " argument(s)");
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
    LoggingRoute(const LoggingRoute&) = delete;
    LoggingRoute& operator=(const LoggingRoute&) = delete;
};

LoggingRoute::LoggingRoute(std::ostream& err, bool verbose)
{
    tw::util::appLogger();
    Poco::AutoPtr<Poco::PatternFormatter> formatter(new Poco::PatternFormatter("[%q] %t"));
    Poco::AutoPtr<Poco::StreamChannel> stream(new Poco::StreamChannel(err));
    Poco::AutoPtr<Poco::FormattingChannel> channel(new Poco::FormattingChannel(formatter, stream));
    Poco::Logger::setChannel("", channel);
    Poco::Logger::setLevel("", verbose ? Poco::Message::PRIO_DEBUG : 0);
}

void trustAuthoritiesOf(const std::string& caFile)
{
    const std::string pem = tw::util::FileUtils::readFile(caFile);
    if (pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos)
        throw UsageError("--ca-file " + caFile + " holds no PEM certificate");
    tw::util::ClientTls::overrideTrustedAuthorities(pem);
}

std::unique_ptr<UpdateFolder> openFolder(const std::string& location)
{
    try {
        return UpdateFolder::open(location);
    } catch (const Poco::InvalidArgumentException& e) {
        throw UsageError(e.message() + ": " + location);
    }
}

int build(const Invocation& invocation, std::ostream& out, std::ostream& err)
{
    Report problems(err);
    auto progress = ProgressBar::forStandardError();
    problems.setProgressBar(progress.get());
    return ReleaseBuilder(problems, out, *progress).build(invocation.operands[0], invocation.operands[1]);
}

int verify(const Invocation& invocation, std::ostream& out)
{
    auto folder = openFolder(invocation.operands[0]);
    Report report(out);
    auto progress = ProgressBar::forStandardError();
    report.setProgressBar(progress.get());
    return FolderVerifier(report, *progress).verify(*folder);
}

int status(const Invocation& invocation, std::ostream& out, std::ostream& err)
{
    auto folder = openFolder(invocation.operands[1]);
    Report report(out);
    try {
        return DriveStatus(report).show(invocation.operands[0], *folder);
    } catch (const Poco::Exception& e) {
        err << "twpublish: " << e.message() << "\n";
    }
    return ExitCode::FAILED;
}

int dispatch(const Invocation& invocation, std::ostream& out, std::ostream& err)
{
    if (invocation.command == "build")
        return build(invocation, out, err);
    if (!invocation.caFile.empty())
        trustAuthoritiesOf(invocation.caFile);
    if (invocation.command == "verify")
        return verify(invocation, out);
    return status(invocation, out, err);
}

} // namespace

std::string usageText()
{
    return USAGE;
}

int runTwPublish(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
        out << USAGE;
        return ExitCode::OK;
    }
    try {
        const Invocation invocation = parse(args);
        const LoggingRoute logging(err, invocation.verbose);
        return dispatch(invocation, out, err);
    } catch (const UsageError& e) {
        err << "twpublish: " << e.what() << "\n" << USAGE;
        return ExitCode::USAGE;
    } catch (const Poco::Exception& e) {
        err << "twpublish: " << e.displayText() << "\n";
    } catch (const std::exception& e) {
        err << "twpublish: " << e.what() << "\n";
    }
    return ExitCode::FAILED;
}

} // namespace tw::publish
