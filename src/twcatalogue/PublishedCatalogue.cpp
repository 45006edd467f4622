#include "PublishedCatalogue.h"

#include "FollowedRequest.h"
#include "SignedRelease.h"
#include "TransientRetry.h"
#include "UpdateFolderNames.h"
#include "WholeBody.h"

#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/URI.h>

namespace tw::updater {

// A catalogue line is about 150 bytes and a file list line about 80: these
// leave room for thousands of packages and hundreds of thousands of files.
const std::size_t PublishedCatalogue::MAX_CATALOGUE_BYTES = 1024 * 1024;
const std::size_t PublishedCatalogue::MAX_FILE_LIST_BYTES = 16 * 1024 * 1024;

namespace {

struct Answer
{
    int status = 0;
    std::string reason;
    tw::util::WholeBody body;
};

/// The answer to a GET of url; the body is read only for a 200 answer.
Answer fetchOnce(const std::string& url, std::size_t maxBytes, const SessionWatch& watch,
                 const tw::util::CancellableWait* cancel)
{
    tw::util::FollowedRequest request(Poco::URI(url), {}, watch, cancel);
    const Poco::Net::HTTPResponse& response = request.response();
    tw::util::throwIfHostBusy(response, url);
    Answer answer;
    answer.status = response.getStatus();
    answer.reason = response.getReason();
    if (answer.status == Poco::Net::HTTPResponse::HTTP_OK)
        answer.body = tw::util::readWholeBody(request.session(), response, request.body(), maxBytes);
    return answer;
}

Answer fetch(const std::string& url, std::size_t maxBytes, const SessionWatch& watch, const FetchRetry& retry,
             const tw::util::CancellableWait* cancel)
{
    Answer answer;
    const std::function<void()> attempt = [&] { answer = fetchOnce(url, maxBytes, watch, cancel); };
    if (retry)
        retry(url, attempt);
    else
        attempt();
    return answer;
}

[[noreturn]] void unexpected(const std::string& what, const Answer& answer)
{
    throw Poco::Net::HTTPException("Unexpected answer for the " + what,
                                   "HTTP " + std::to_string(answer.status) + " " + answer.reason);
}

/// Static hosts answer 403 for an object that is not there (S3 without the
/// right to list the bucket), and some 410 for one that was removed.
bool isAbsent(int status)
{
    return status == Poco::Net::HTTPResponse::HTTP_NOT_FOUND || status == Poco::Net::HTTPResponse::HTTP_FORBIDDEN ||
           status == Poco::Net::HTTPResponse::HTTP_GONE;
}

/// The statement is read here only to choose which list to ask for; the
/// caller checks its signature before anything of the folder is used.
bool vouchesForListWithSha256(const std::string& signature)
{
    try {
        return SignedRelease::parse(signature).packages.count(UpdateFolderNames::FILE_LIST_WITH_SHA256) != 0;
    } catch (const SignatureException&) {
        return false;
    }
}

} // namespace

PublishedCatalogue fetchPublishedCatalogue(const std::string& folderUrl, const std::string& catalogueName,
                                           const SessionWatch& watch, bool withSignature, const FetchRetry& retry,
                                           const tw::util::CancellableWait* cancel)
{
    PublishedCatalogue published;
    if (withSignature) {
        const Answer signature = fetch(folderUrl + UpdateFolderNames::SIGNATURE, SignedRelease::MAX_BYTES, watch, retry, cancel);
        if (signature.status != Poco::Net::HTTPResponse::HTTP_OK)
            unexpected("signature", signature);
        if (!signature.body.delimited)
            throw Poco::IOException("The signature's end cannot be told", "the answer had neither a length nor chunks");
        published.signature = signature.body.bytes;
    }
    const Answer catalogue = fetch(folderUrl + catalogueName, PublishedCatalogue::MAX_CATALOGUE_BYTES, watch, retry, cancel);
    if (catalogue.status != Poco::Net::HTTPResponse::HTTP_OK)
        unexpected("update info", catalogue);
    published.catalogue = catalogue.body.bytes;

    published.fileListName = published.signature && vouchesForListWithSha256(*published.signature)
                                 ? UpdateFolderNames::FILE_LIST_WITH_SHA256
                                 : UpdateFolderNames::FILE_LIST;
    const Answer list =
        fetch(folderUrl + published.fileListName, PublishedCatalogue::MAX_FILE_LIST_BYTES, watch, retry, cancel);
    if (list.status == Poco::Net::HTTPResponse::HTTP_OK) {
        published.fileList = list.body.bytes;
        return published;
    }
    if (!isAbsent(list.status))
        unexpected("file list", list);
    // Without a list, nothing but the answer itself can tell a whole
    // catalogue from one whose connection broke.
    if (!catalogue.body.delimited)
        throw Poco::IOException("The update info's end cannot be told",
                                "the answer had neither a length nor chunks");
    return published;
}

} // namespace tw::updater
