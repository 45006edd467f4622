#pragma once

#include "ProgressBar.h"
#include "PublishedCatalogue.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw::publish {

/// A package put where it can be read, or why it could not be had.
struct FetchedPackage
{
    /// A local file with the package's bytes; empty when missing.
    std::string path;
    std::string missingBecause;
};

/// An update folder, in a local folder or behind an HTTPS address, read the
/// way the repair tool reads it: the catalogue's and the file list's bytes
/// as the tool's transport hands them to its readers, and each package
/// under the folder's address followed by its name, unescaped.
class UpdateFolder
{
public:
    virtual ~UpdateFolder() = default;

    /// An "https://" address (a final "/" is added when missing) or a local
    /// folder. Throws Poco::InvalidArgumentException for any other address
    /// ("http://" included: the tool fetches nothing else).
    static std::unique_ptr<UpdateFolder> open(const std::string& location);

    /// How messages name the folder.
    virtual std::string describe() const = 0;

    /// The catalogue "twupdate.info" and the file list "twupdate.files"
    /// when the folder has one. Throws Poco::Exception telling why they
    /// cannot be had as the tool gets them: the catalogue missing, an
    /// answer other than 200 (or 404 for the list), a connection or
    /// certificate failure, a body cut short or larger than the tool reads.
    virtual tw::updater::PublishedCatalogue readPublished() = 0;

    /// The signed statement "twupdate.sig"; nothing when the folder has
    /// none (no such file, or an answer of 404, 403 or 410). Throws
    /// Poco::Exception telling why it cannot be had: another answer, a body
    /// cut short or whose end cannot be told, one larger than the tool
    /// reads, a connection or certificate failure.
    virtual std::optional<std::string> readSignature() = 0;

    /// The file list with SHA-256s "twupdate.files2", read as the tool reads
    /// the file list; nothing when the folder has none. Throws as
    /// readSignature() does.
    virtual std::optional<std::string> readFileListWithSha256() = 0;

    /// The package: the file itself in a local folder, or a download to
    /// downloadPath, each chunk counted on progress. Never throws because
    /// the package cannot be had; says why instead.
    virtual FetchedPackage fetchPackage(const std::string& name, const std::string& downloadPath,
                                        ProgressBar& progress) = 0;

    /// Whether fetching a package moves its bytes over the network, so that
    /// a progress bar is worth showing.
    virtual bool isRemote() const = 0;

    /// The names of the files in the folder, in byte order; empty when the
    /// folder cannot be listed (an HTTPS address).
    virtual std::vector<std::string> listFiles() const = 0;
};

} // namespace tw::publish
