#include "Logging.h"

#include "Configuration.h"
#include "TidewellDirectory.h"

#include <Poco/AutoPtr.h>
#include <Poco/ConsoleChannel.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Path.h>
#include <Poco/PatternFormatter.h>
#include <Poco/SimpleFileChannel.h>
#include <Poco/SplitterChannel.h>

#include <algorithm>

namespace tw::util {

std::string errorText(const std::exception& e)
{
    const auto* pocoError = dynamic_cast<const Poco::Exception*>(&e);
    return pocoError ? pocoError->displayText() : std::string(e.what());
}

namespace {

const char* const LOG_PATTERN = "%Y-%m-%d %H:%M:%S %I [%q] %t";
const char* const LOG_FILE_KEY = "java.util.logging.FileHandler.pattern";
const char* const LOG_FILE_DEFAULT = "tidewell_log.log";
const char* const LOG_LEVEL_KEY = "log_level";
const int LOG_LEVEL_DEFAULT = 1;

/// The log file lives on a removable drive that may be write-protected or
/// lack the folder the file name asks for. A log that cannot be written must
/// never end a repair, so the file branch gives up quietly while the console
/// branch goes on.
class DriveLogChannel : public Poco::SimpleFileChannel
{
public:
    explicit DriveLogChannel(const std::string& path) : Poco::SimpleFileChannel(path) {}

    void log(const Poco::Message& msg) override
    {
        if (broken)
            return;
        try {
            createParentFolder();
            Poco::SimpleFileChannel::log(msg);
        } catch (...) {
            broken = true;
        }
    }

private:
    void createParentFolder()
    {
        if (folderChecked)
            return;
        folderChecked = true;
        Poco::Path parent(Poco::Path(path()).parent());
        Poco::File(parent).createDirectories();
    }

    bool folderChecked = false;
    bool broken = false;
};

Poco::Logger& setUpAppLogger()
{
    Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> config = loadProperties();

    Poco::AutoPtr<Poco::PatternFormatter> formatter(new Poco::PatternFormatter);
    formatter->setProperty("pattern", LOG_PATTERN);

    Poco::AutoPtr<Poco::Channel> console(new Poco::ConsoleChannel);
    const std::string fileName = config->getString(LOG_FILE_KEY, LOG_FILE_DEFAULT);
    Poco::AutoPtr<Poco::Channel> file(new DriveLogChannel(TidewellDirectory::getTidewellDir() + "/" + fileName));

    Poco::AutoPtr<Poco::FormattingChannel> consoleBranch(new Poco::FormattingChannel(formatter, console));
    Poco::AutoPtr<Poco::FormattingChannel> fileBranch(new Poco::FormattingChannel(formatter, file));

    Poco::AutoPtr<Poco::SplitterChannel> splitter(new Poco::SplitterChannel);
    splitter->addChannel(consoleBranch);
    splitter->addChannel(fileBranch);

    Poco::Logger::root().setChannel(splitter);
    Poco::Logger& logger = Poco::Logger::get("TW");
    const int level = readIntSetting(*config, LOG_LEVEL_KEY, LOG_LEVEL_DEFAULT);
    logger.setLevel(std::clamp(level, 1, 8));
    return logger;
}

} // namespace

Poco::Logger& appLogger()
{
    // Set up on the main thread by FileUtils' first log line, before any
    // other thread exists; afterwards it is only read.
    static Poco::Logger& logger = setUpAppLogger();
    return logger;
}

} // namespace tw::util
