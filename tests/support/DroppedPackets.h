#pragma once

#include <string>

namespace tw::test {

/// A rule of nftables in the test's own network (PrivateNetwork) that drops
/// the packets it matches as they arrive, as a network that black-holes
/// them does: a connection to them gets no answer at all, not a refusal.
/// The rule goes with the object.
class DroppedPackets
{
public:
    /// Why no rule can be made here ("" when one can): nft missing, not
    /// root, or the calling thread still in the machine's own network,
    /// which a test never changes.
    static std::string unavailableReason();

    /// Drops every arriving packet that match selects, in nft's words
    /// ("meta nfproto ipv6 tcp dport 47443"). Throws std::runtime_error,
    /// with nft's message, when nft does not take it.
    explicit DroppedPackets(const std::string& match);
    ~DroppedPackets();

    DroppedPackets(const DroppedPackets&) = delete;
    DroppedPackets& operator=(const DroppedPackets&) = delete;
};

} // namespace tw::test
