// The signature file as the update folder serves it.
#include "FuzzCheck.h"
#include "SignedRelease.h"

#include <cstddef>
#include <cstdint>
#include <string>

using tw::fuzz::require;
using tw::updater::SignatureException;
using tw::updater::SignedRelease;

namespace {

/// The public key of RFC 8032's first test vector. The seeds are signed with
/// keys that were thrown away, so verification runs to its end and fails.
const std::string SOME_KEY = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const SignedRelease release = SignedRelease::parse(text);
        // One statement has one text: what was read is what would be written.
        require(text.compare(0, release.statement().size(), release.statement()) == 0,
                "a statement read back writes the same text");
        require(SignedRelease::parse(text) == release, "a text reads the same each time");
        require(release.release > 0, "no release 0");
    } catch (const SignatureException&) {
        // Not a whole signature file: the tool refuses it.
    }
    try {
        const SignedRelease verified = SignedRelease::readVerified(text, {SOME_KEY});
        require(verified == SignedRelease::parse(text), "a verified file holds the statement it parses to");
    } catch (const SignatureException&) {
    }
    return 0;
}
