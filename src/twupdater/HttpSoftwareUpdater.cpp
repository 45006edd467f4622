#include "HttpSoftwareUpdater.h"

#include "BuildSettings.h"
#include "FileUtils.h"
#include "GetRequest.h"
#include "Logging.h"

#include <Poco/FileStream.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include <sstream>

namespace tw::updater {

namespace {

/// The body of an update info answer. Anything but a complete 200 answer
/// is an error: a partial list would make a broken drive look repaired.
std::string receiveUpdateInfo(Poco::Net::HTTPClientSession& session)
{
    Poco::Net::HTTPResponse response;
    std::istream& body = session.receiveResponse(response);
    if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK)
        throw Poco::Net::HTTPException("Unexpected answer for the update info",
                                       std::to_string(response.getStatus()) + " " + response.getReason());
    std::string text;
    Poco::StreamCopier::copyToString(body, text);
    if (body.bad())
        throw Poco::IOException("The update info was cut short");
    if (response.hasContentLength() && static_cast<Poco::Int64>(text.size()) != response.getContentLength64())
        throw Poco::IOException("The update info was cut short", std::to_string(text.size()) + " bytes");
    return text;
}

} // namespace

HttpSoftwareUpdater::HttpSoftwareUpdater()
    : HttpSoftwareUpdater(tw::util::FileUtils::getTidewellDir(), tw::util::BuildSettings::updateFolderUrl())
{
}

HttpSoftwareUpdater::HttpSoftwareUpdater(const std::string& tidewellDir, const std::string& updateFolderUrl)
    : SoftwareUpdater(tidewellDir), updateFolderUrl(updateFolderUrl)
{
}

HttpSoftwareUpdater::~HttpSoftwareUpdater() = default;

std::unique_ptr<UpdateInfo> HttpSoftwareUpdater::readUpdateInfo(const std::string& fileName)
{
    try {
        const Poco::URI uri(updateFolderUrl + fileName);
        auto session = tw::util::sendGetRequest(uri);
        std::istringstream text(receiveUpdateInfo(*session));
        return UpdateInfo::read(text);
    } catch (const Poco::Exception& e) {
        TW_LOG(Poco::Message::PRIO_DEBUG, "Exception reading update info: %s", e.displayText());
        throw;
    }
}

void HttpSoftwareUpdater::downloadPackage(const std::string& packageName, const std::string& destinationPath)
{
    try {
        const Poco::URI uri(updateFolderUrl + packageName);
        auto session = tw::util::sendGetRequest(uri);
        Poco::FileOutputStream file(destinationPath, std::ios::out | std::ios::binary | std::ios::trunc);
        Poco::Net::HTTPResponse response;
        std::istream& body = session->receiveResponse(response);
        startDownloader(body, file)->run();
        file.close();
    } catch (const Poco::Exception& e) {
        TW_LOG(Poco::Message::PRIO_DEBUG, "Exception in downloadPackage: %s", e.displayText());
    }
}

Poco::SharedPtr<tw::util::Downloader> HttpSoftwareUpdater::startDownloader(std::istream& body, std::ostream& file)
{
    Poco::SharedPtr<tw::util::Downloader> current(new tw::util::Downloader(&body, &file, this));
    {
        // cancel() on the main thread reads the handle under the same lock.
        Poco::FastMutex::ScopedLock lock(downloaderMutex);
        downloader = current;
    }
    // A cancel that came between the base flag and the handle swap would
    // miss this downloader; the flag catches it.
    if (isCancelled())
        current->cancel();
    return current;
}

void HttpSoftwareUpdater::cancel()
{
    SoftwareUpdater::cancel();
    Poco::SharedPtr<tw::util::Downloader> current;
    {
        Poco::FastMutex::ScopedLock lock(downloaderMutex);
        current = downloader;
    }
    if (current)
        current->cancel();
}

} // namespace tw::updater
