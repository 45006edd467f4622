/*
 * Keeps a partly fetched package usable across tries by pairing two files: the bytes that came and
 * the validators of the file they came from. Bytes count only while usable validators stand beside
 * them, which sets the order of steps in startOver and complete. Nothing read is cached: each
 * question goes to the drive again.
 */
#include "KeptDownload.h"

#include "DurableFiles.h"
#include "FileUtils.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>

#include <sstream>

namespace tw::updater {

namespace {

const std::string ETAG_LINE = "ETag: ";
const std::string LAST_MODIFIED_LINE = "Last-Modified: ";

Poco::UInt64 sizeOf(const std::string& path)
{
    try {
        Poco::File file(path);
        return file.exists() && file.isFile() ? file.getSize() : 0;
    } catch (const Poco::Exception&) {
        return 0;
    }
}

} // namespace

KeptDownload::KeptDownload(std::string packagePath, Poco::UInt64 packageSize)
    : packagePath(std::move(packagePath)), size(packageSize)
{
}

Poco::UInt64 KeptDownload::keptBytes() const
{
    const std::optional<Validators> kept = readValidators();
    // Validators that give no If-Range value count like missing ones, so the part beside them is
    // reported as 0 bytes.
    const Poco::UInt64 bytes = kept && !kept->ifRange().empty() ? sizeOf(partPath()) : 0;
    // With a size of 1000, a part of 1000 bytes counts in full and one of 1001 counts as 0.
    return bytes <= size ? bytes : 0;
}

Validators KeptDownload::validators() const
{
    return readValidators().value_or(Validators{});
}

std::optional<Validators> KeptDownload::readValidators() const
{
    const std::string text = tw::util::FileUtils::readFile(validatorsPath());
    if (text.empty())
        return std::nullopt;
    Validators validators;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, ETAG_LINE.size(), ETAG_LINE) == 0)
            validators.etag = line.substr(ETAG_LINE.size());
        else if (line.compare(0, LAST_MODIFIED_LINE.size(), LAST_MODIFIED_LINE) == 0)
            validators.lastModified = line.substr(LAST_MODIFIED_LINE.size());
    }
    return validators;
}

void KeptDownload::startOver(const Validators& validators)
{
    // The old validators must go even when no new ones follow, or they would vouch for the bytes
    // written next.
    discard();
    if (validators.ifRange().empty())
        return;
    // A header value holds no line break, so each stays on its line.
    Poco::FileOutputStream out(validatorsPath());
    out << ETAG_LINE << validators.etag << '\n' << LAST_MODIFIED_LINE << validators.lastModified << '\n';
    // Closing flushes the text, so the check below also sees a write that fails only then.
    out.close();
    if (!out.good())
        throw Poco::WriteFileException(validatorsPath());
}

void KeptDownload::discard()
{
    for (const std::string& path : {partPath(), validatorsPath()}) {
        try {
            tw::util::FileUtils::removeIfExists(path);
        } catch (const Poco::Exception&) {
            // Left behind, the files are emptied or replaced by the next try.
        }
    }
}

void KeptDownload::complete()
{
    // The rename comes first: if it throws, the validators still stand beside the part and a later
    // try can use both.
    tw::util::DurableFiles::renameOver(partPath(), packagePath);
    tw::util::FileUtils::removeIfExists(validatorsPath());
}

} // namespace tw::updater
