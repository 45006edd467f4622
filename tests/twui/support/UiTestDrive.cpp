#include "UiTestDrive.h"

#include "ProcessRun.h"
#include "TestFiles.h"
#include "TidewellDirectory.h"

#include <stdexcept>

namespace tw::test {

namespace {

const std::string TOOLS_DIR = TW_UI_TEST_TOOLS_DIR;
const std::string DEJAVU_DIR = "/usr/share/fonts/truetype/dejavu/";

void run(const std::string& program, const std::vector<std::string>& args)
{
    const ProcessResult result = runProcess(program, args);
    if (result.exitCode != 0)
        throw std::runtime_error(program + " failed: " + result.err);
}

} // namespace

UiTestDrive::UiTestDrive()
{
    writeFile(dir / ".lib/tidewell.properties", "log_level=8\n");
}

void UiTestDrive::writeLocale(const std::string& language, const std::string& country)
{
    run("java", {TOOLS_DIR + "/WriteLocale.java", dir / ".lib/locale", language, country});
}

void UiTestDrive::writeStandInFont(const std::string& fileName, const std::string& dejaVuFile,
                                   const std::string& family, const std::string& style)
{
    run("/usr/bin/python3",
        {TOOLS_DIR + "/make_standin_font.py", DEJAVU_DIR + dejaVuFile, dir / (".lib/" + fileName), family, style});
}

void UiTestDrive::writeDeliciousFonts()
{
    writeStandInFont("delicious.ttf", "DejaVuSerif.ttf", "Delicious", "");
    writeStandInFont("delicious-bold.ttf", "DejaVuSerif-Bold.ttf", "Delicious Bold", "");
}

void UiTestDrive::start()
{
    util::TidewellDirectory::initFromProgramPath(dir / "duzivedi");
}

std::vector<std::string> UiTestDrive::logMessages() const
{
    std::vector<std::string> messages;
    for (const std::string& line : readLines(dir / "tidewell_log.log")) {
        // The first "] " ends the prefix, so "[X] a [b] c" yields "a [b] c". Lines without the
        // mark, such as later lines of a multi-line message, are dropped.
        const auto mark = line.find("] ");
        if (mark != std::string::npos)
            messages.push_back(line.substr(mark + 2));
    }
    return messages;
}

} // namespace tw::test
