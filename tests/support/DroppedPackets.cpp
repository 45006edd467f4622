#include "DroppedPackets.h"

#include "PrivateNetwork.h"
#include "ProcessRun.h"

#include <stdexcept>

#include <unistd.h>

namespace tw::test {

namespace {

const char* const nftProgram = "/usr/sbin/nft";
const char* const table = "tw_test_dropped_packets";

ProcessResult nft(const std::string& command)
{
    // nft reads one command from its arguments; the rule's text stays one
    // argument, so no shell splits it.
    return runProcess(nftProgram, {command});
}

void nftOrThrow(const std::string& command)
{
    const ProcessResult result = nft(command);
    if (result.exitCode != 0)
        throw std::runtime_error("nft " + command + ": " + result.err);
}

} // namespace

std::string DroppedPackets::unavailableReason()
{
    if (::access(nftProgram, X_OK) != 0)
        return "needs nft (Debian's nftables) for a network that drops packets";
    if (::geteuid() != 0)
        return "needs root for nftables rules in a network of the test's own";
    if (!PrivateNetwork::inside())
        return "runs only in a network of the test's own, never changing the machine's";
    return "";
}

DroppedPackets::DroppedPackets(const std::string& match)
{
    const std::string reason = unavailableReason();
    if (!reason.empty())
        throw std::runtime_error("no nftables rule: the test " + reason);
    // The input hook drops what the sender already sent, so the sender
    // learns nothing, as across a real network.
    nftOrThrow(std::string("add table inet ") + table);
    nftOrThrow(std::string("add chain inet ") + table +
               " input { type filter hook input priority filter; policy accept; }");
    try {
        nftOrThrow(std::string("add rule inet ") + table + " input " + match + " drop");
    } catch (...) {
        nft(std::string("delete table inet ") + table);
        throw;
    }
}

DroppedPackets::~DroppedPackets()
{
    nft(std::string("delete table inet ") + table);
}

} // namespace tw::test
