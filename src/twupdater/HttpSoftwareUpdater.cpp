#include "HttpSoftwareUpdater.h"

#include "BufferedFileOutputStream.h"
#include "BuildSettings.h"
#include "FileUtils.h"
#include "GetRequest.h"
#include "Logging.h"
#include "PublishedCatalogue.h"

#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/SecureStreamSocketImpl.h>
#include <Poco/URI.h>


namespace tw::updater {

namespace {

/// Cuts the TCP connection under a session from another thread: a read
/// waiting there ends at once. The TLS state is left alone, since the
/// thread that reads owns it.
void cutConnection(Poco::Net::HTTPClientSession& session)
{
    try {
        Poco::Net::SocketImpl* socket = session.socket().impl();
        if (auto* secure = dynamic_cast<Poco::Net::SecureStreamSocketImpl*>(socket))
            secure->abort();
        else
            socket->shutdown();
    } catch (const Poco::Exception&) {
        // Already closed: nothing waits on it.
    }
}

} // namespace

/// Makes the session of a request reachable by cancel() while it is used.
class HttpSoftwareUpdater::ConnectionInUse
{
public:
    ConnectionInUse(HttpSoftwareUpdater& updater, Poco::SharedPtr<Poco::Net::HTTPClientSession> session)
        : updater(updater)
    {
        updater.watchConnection(session);
    }

    ~ConnectionInUse() { updater.watchConnection(nullptr); }

    ConnectionInUse(const ConnectionInUse&) = delete;
    ConnectionInUse& operator=(const ConnectionInUse&) = delete;

private:
    HttpSoftwareUpdater& updater;
};

HttpSoftwareUpdater::HttpSoftwareUpdater()
    : HttpSoftwareUpdater(tw::util::FileUtils::getTidewellDir(), tw::util::BuildSettings::updateFolderUrl())
{
}

HttpSoftwareUpdater::HttpSoftwareUpdater(const std::string& tidewellDir, const std::string& updateFolderUrl)
    : SoftwareUpdater(tidewellDir), updateFolderUrl(updateFolderUrl)
{
}

HttpSoftwareUpdater::~HttpSoftwareUpdater() = default;

void HttpSoftwareUpdater::watchConnection(const Poco::SharedPtr<Poco::Net::HTTPClientSession>& session)
{
    {
        // cancel() on another thread reads the handle under the same lock.
        Poco::FastMutex::ScopedLock lock(downloaderMutex);
        connection = session;
    }
    // A cancel that came before the handle was set has not seen it.
    if (session && isCancelled()) {
        Poco::SharedPtr<Poco::Net::HTTPClientSession> open = session;
        cutConnection(*open);
    }
}

std::unique_ptr<UpdateInfo> HttpSoftwareUpdater::readUpdateInfo(const std::string& fileName)
{
    try {
        const PublishedCatalogue published =
            fetchPublishedCatalogue(updateFolderUrl, fileName, [this](const auto& session) { watchConnection(session); });
        return UpdateInfo::read(published.catalogue, published.fileList);
    } catch (const Poco::Exception& e) {
        TW_LOG(Poco::Message::PRIO_DEBUG, "Exception reading update info: %s", e.displayText());
        throw;
    }
}

std::string HttpSoftwareUpdater::downloadPackage(const std::string& packageName, const std::string& destinationPath)
{
    try {
        const Poco::URI uri(updateFolderUrl + packageName);
        auto session = tw::util::sendGetRequest(uri);
        const ConnectionInUse inUse(*this, session);
        // The downloader writes 4096 bytes at a time; the file takes them in
        // large blocks, which keeps the system calls off the transfer's path,
        // and hashes them on the way.
        tw::util::BufferedFileOutputStream file(destinationPath);
        Poco::Net::HTTPResponse response;
        std::istream& body = session->receiveResponse(response);
        startDownloader(body, file)->run();
        file.close();
        return file.md5();
    } catch (const Poco::Exception& e) {
        TW_LOG(Poco::Message::PRIO_DEBUG, "Exception in downloadPackage: %s", e.displayText());
    }
    return "";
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
    Poco::SharedPtr<Poco::Net::HTTPClientSession> open;
    {
        Poco::FastMutex::ScopedLock lock(downloaderMutex);
        current = downloader;
        open = connection;
    }
    if (current)
        current->cancel();
    // Held here, the session cannot close its socket under the cut.
    if (open)
        cutConnection(*open);
}

} // namespace tw::updater
