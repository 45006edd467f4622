#pragma once

#include <map>
#include <string>

namespace tw::test {

/// The Windows form of a path as Wine shows it to the program: the host's
/// root is drive Z:, folders are separated by backslashes.
std::string windowsPath(const std::string& unixPath);

/// What a Windows program under test gets besides the test's environment:
/// Wine's own diagnostics off, file names read as UTF-8.
std::map<std::string, std::string> wineEnvironment();

/// Takes the Wine prefix of the slot that ctest gave this test (resource
/// "wineprefix", ids 0, 1, ...): slot 0 is WINEPREFIX itself, slot N is
/// WINEPREFIX-N, each with a Wine server of its own, so that tests under
/// Wine can run side by side. False, with WINEPREFIX as it was, when ctest
/// gave no slot.
bool useWinePrefixOfSlot();

/// Wine for one test: the prefix (WINEPREFIX) made on first use, and no
/// Wine process of an earlier test left, so that Wine's own helper
/// processes bind to this test's X server; they are started with the
/// session, and all of them end with the test.
class WineSession
{
public:
    /// Throws std::runtime_error when the prefix cannot be made.
    WineSession();
    ~WineSession();
    WineSession(const WineSession&) = delete;
    /// Ends every Wine process and the server, so that the next program
    /// starts a fresh server (under strace, say) and its services, which
    /// then keep that program's output open until the test ends.
    void restart();
    WineSession& operator=(const WineSession&) = delete;
};

} // namespace tw::test
