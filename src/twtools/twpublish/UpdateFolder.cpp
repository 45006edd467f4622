/*
 * Opens an update folder on disk or behind an HTTPS address and reads it through one interface, so
 * that callers need not know which kind they have. The text of the location alone picks the
 * implementation. In both, an optional file that is absent gives nothing, while one that is there
 * but unreadable or too large is thrown. A package that cannot be had is instead reported in the
 * result, as an empty path with the reason. Neither implementation keeps anything but its folder
 * or address, so the reads can come in any order.
 */
#include "UpdateFolder.h"

#include "Downloader.h"
#include "FollowedRequest.h"
#include "SafePaths.h"
#include "SignedRelease.h"
#include "UpdateFolderNames.h"
#include "WholeBody.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <algorithm>

namespace tw::publish {

namespace {

using tw::updater::PublishedCatalogue;
namespace UpdateFolderNames = tw::updater::UpdateFolderNames;

std::string statusText(const Poco::Net::HTTPResponse& response)
{
    return "HTTP " + std::to_string(response.getStatus()) + " " + response.getReason();
}

// Applies the size limits of the download to files on disk, so that a file too large to be fetched
// is refused here as well.
class LocalFolder : public UpdateFolder
{
public:
    explicit LocalFolder(const std::string& folder) : folder(folder) {}

    std::string describe() const override { return folder; }

    PublishedCatalogue readPublished() override
    {
        PublishedCatalogue published;
        // Read without asking first whether it exists, so a missing catalogue throws, while the
        // file list below is asked for and may be absent.
        published.catalogue = readWhole(UpdateFolderNames::CATALOGUE, PublishedCatalogue::MAX_CATALOGUE_BYTES);
        if (isFile(UpdateFolderNames::FILE_LIST))
            published.fileList = readWhole(UpdateFolderNames::FILE_LIST, PublishedCatalogue::MAX_FILE_LIST_BYTES);
        return published;
    }

    std::optional<std::string> readSignature() override
    {
        if (!isFile(UpdateFolderNames::SIGNATURE))
            return std::nullopt;
        return readWhole(UpdateFolderNames::SIGNATURE, tw::updater::SignedRelease::MAX_BYTES);
    }

    std::optional<std::string> readFileListWithSha256() override
    {
        if (!isFile(UpdateFolderNames::FILE_LIST_WITH_SHA256))
            return std::nullopt;
        return readWhole(UpdateFolderNames::FILE_LIST_WITH_SHA256, PublishedCatalogue::MAX_FILE_LIST_BYTES);
    }

    // Hands back the path of the file in place, without a copy and without using the download path
    // or the progress bar. The caller must therefore not treat the returned path as a scratch file
    // of its own.
    FetchedPackage fetchPackage(const std::string& name, const std::string&, ProgressBar&) override
    {
        const std::string path = tw::updater::SafePaths::join(folder, name);
        try {
            Poco::File file(path);
            if (file.exists() && file.isFile())
                return {path, ""};
        } catch (const Poco::Exception& e) {
            return {"", "cannot be read: " + e.displayText()};
        }
        // Reached when nothing has that name and also when the name belongs to a folder.
        return {"", "is not in the folder"};
    }

    bool isRemote() const override { return false; }

    std::vector<std::string> listFiles() const override
    {
        std::vector<std::string> names;
        try {
            Poco::File(folder).list(names);
        } catch (const Poco::Exception&) {
            return {};
        }
        // The file system lists names in an order of its own; sorting makes the result the same
        // from run to run.
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    bool isFile(const std::string& name) const
    {
        Poco::File file(tw::updater::SafePaths::join(folder, name));
        // exists() has to come first, because Poco's isFile() throws for a path that is not there.
        return file.exists() && file.isFile();
    }

    /// The file as a server would serve it to the tool, which reads no
    /// more than maxBytes.
    std::string readWhole(const std::string& name, std::size_t maxBytes) const
    {
        const std::string path = tw::updater::SafePaths::join(folder, name);
        if (!isFile(name))
            throw Poco::FileNotFoundException("Not in the folder", path);
        // Checked before the file is opened, so an oversized one is never loaded into memory. A
        // file of exactly maxBytes passes.
        if (Poco::File(path).getSize() > maxBytes)
            throw Poco::RangeException("Larger than the tool reads", path);
        Poco::FileInputStream in(path, std::ios::in | std::ios::binary);
        std::string text;
        Poco::StreamCopier::copyToString(in, text);
        // Reaching the end sets only the eof and fail bits, so bad() singles out a real read
        // error.
        if (in.bad())
            throw Poco::ReadFileException("Cannot read", path);
        return text;
    }

    std::string folder;
};

class HttpsFolder : public UpdateFolder
{
public:
    explicit HttpsFolder(std::string address) : address(std::move(address)) {}

    std::string describe() const override { return address; }

    PublishedCatalogue readPublished() override
    {
        return tw::updater::fetchPublishedCatalogue(address, UpdateFolderNames::CATALOGUE);
    }

    std::optional<std::string> readSignature() override
    {
        return readIfServed(UpdateFolderNames::SIGNATURE, tw::updater::SignedRelease::MAX_BYTES);
    }

    std::optional<std::string> readFileListWithSha256() override
    {
        return readIfServed(UpdateFolderNames::FILE_LIST_WITH_SHA256, PublishedCatalogue::MAX_FILE_LIST_BYTES);
    }

    FetchedPackage fetchPackage(const std::string& name, const std::string& downloadPath,
                                ProgressBar& progress) override
    {
        try {
            tw::util::FollowedRequest request(Poco::URI(address + name));
            const Poco::Net::HTTPResponse& response = request.response();
            std::istream& body = request.body();
            // Tested before the local file is opened, so an error page never ends up in
            // downloadPath as if it were a package.
            if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK)
                return {"", "is not served (" + statusText(response) + ")"};
            Poco::FileOutputStream file(downloadPath, std::ios::out | std::ios::binary | std::ios::trunc);
            tw::util::Downloader(&body, &file, &progress).run();
            // Closing flushes what is still buffered; measured earlier, the file could look
            // shorter than what was received.
            file.close();
            const Poco::UInt64 received = Poco::File(downloadPath).getSize();
            // With a Content-Length of 1000 and 600 bytes on disk, the package is reported as cut
            // short after 600 bytes. Without a length only the state of the stream can tell. The
            // partial file stays at downloadPath, but the returned path is empty.
            if (body.bad() || (response.hasContentLength() &&
                               static_cast<Poco::Int64>(received) != response.getContentLength64()))
                return {"", "was cut short after " + std::to_string(received) + " bytes"};
            return {downloadPath, ""};
        } catch (const Poco::Exception& e) {
            return {"", "cannot be fetched: " + e.displayText()};
        }
    }

    bool isRemote() const override { return true; }

    // An HTTPS address offers no listing. An empty result can also come from a local folder, so
    // isRemote() is what tells the two apart.
    std::vector<std::string> listFiles() const override { return {}; }

private:
    /// Read as the tool reads the catalogue: whole, with its end told by
    /// the answer, never more than the tool takes.
    std::optional<std::string> readIfServed(const std::string& name, std::size_t maxBytes)
    {
        tw::util::FollowedRequest request(Poco::URI(address + name));
        const Poco::Net::HTTPResponse& response = request.response();
        const int status = response.getStatus();
        // Some servers answer 403 rather than 404 for a file that does not exist, so both count as
        // absent, as does 410. Any other status but 200 throws, so that a server error such as 500
        // is not mistaken for a folder without the file.
        if (status == Poco::Net::HTTPResponse::HTTP_NOT_FOUND || status == Poco::Net::HTTPResponse::HTTP_FORBIDDEN ||
            status == Poco::Net::HTTPResponse::HTTP_GONE)
            return std::nullopt;
        if (status != Poco::Net::HTTPResponse::HTTP_OK)
            throw Poco::Net::HTTPException("Unexpected answer", statusText(response));
        const tw::util::WholeBody whole = tw::util::readWholeBody(request.session(), response, request.body(), maxBytes);
        // A body that ends only because the connection closed looks the same whether it is whole
        // or cut off, so it is refused.
        if (!whole.delimited)
            throw Poco::IOException("Its end cannot be told", "the answer had neither a length nor chunks");
        return whole.bytes;
    }

    // Ends in "/", which open() sees to; names are appended to it directly.
    std::string address;
};

bool startsWithIgnoringCase(const std::string& text, const std::string& prefix)
{
    return Poco::icompare(text.substr(0, prefix.size()), prefix) == 0;
}

} // namespace

std::unique_ptr<UpdateFolder> UpdateFolder::open(const std::string& location)
{
    if (startsWithIgnoringCase(location, "https://")) {
        std::string address = location;
        if (address.back() != '/')
            address += '/';
        try {
            if (Poco::URI(address).getHost().empty())
                throw Poco::InvalidArgumentException("No host in the address", location);
        } catch (const Poco::SyntaxException& e) {
            throw Poco::InvalidArgumentException("Not an address", e.displayText());
        }
        return std::make_unique<HttpsFolder>(address);
    }
    if (location.find("://") != std::string::npos)
        throw Poco::InvalidArgumentException("Only https:// addresses, as the tool fetches nothing else", location);
    // Whether the folder exists is not checked here; that shows at the first read.
    return std::make_unique<LocalFolder>(location);
}

} // namespace tw::publish
