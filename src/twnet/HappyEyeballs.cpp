#include "HappyEyeballs.h"

#include <Poco/Net/NetException.h>
#include <Poco/Net/Socket.h>
#include <Poco/Net/SocketDefs.h>
#include <Poco/Net/SocketImpl.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tw::util::HappyEyeballs {

namespace {

using Clock = std::chrono::steady_clock;

/// How often a wait that the system cannot end early looks at the cancel.
const std::chrono::milliseconds CANCEL_LOOK{20};

/// POCO's own exception for a socket error code, as its blocking connect
/// throws it.
struct SocketError : Poco::Net::SocketImpl
{
    [[noreturn]] static void raise(int code, const std::string& what)
    {
        error(code, what);
        throw Poco::Net::NetException(what, code);
    }
};

void throwIfCancelled(const CancellableWait* cancel)
{
    if (cancel && cancel->isCancelled())
        throw RequestCancelledException("The connection was cancelled");
}

Clock::time_point deadlineAfter(Poco::Timespan limit)
{
    return Clock::now() + std::chrono::microseconds(limit.totalMicroseconds());
}

/// What the resolver's thread hands back. The thread owns a share of it,
/// so that a caller that stopped waiting (a cancel, its limit) leaves the
/// thread nothing freed to write to.
struct Lookup
{
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::vector<Poco::Net::SocketAddress> addresses;
    std::exception_ptr failure;
};

std::vector<Poco::Net::SocketAddress> addressesOf(const std::string& host, Poco::UInt16 port)
{
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    struct addrinfo* found = nullptr;
    const int result = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (result == EAI_AGAIN)
        throw Poco::Net::DNSException("Temporary DNS error while resolving", host);
    if (result != 0)
        throw Poco::Net::HostNotFoundException(host);
    std::vector<Poco::Net::SocketAddress> addresses;
    for (const struct addrinfo* each = found; each; each = each->ai_next) {
        if (each->ai_family == AF_INET || each->ai_family == AF_INET6)
            addresses.emplace_back(each->ai_addr, static_cast<poco_socklen_t>(each->ai_addrlen));
    }
    freeaddrinfo(found);
    if (addresses.empty())
        throw Poco::Net::NoAddressFoundException(host);
    return addresses;
}

/// getaddrinfo cannot be interrupted; it runs on a thread of its own that
/// ends with the resolver's own time-outs (a few seconds per name server),
/// while the caller waits only as long as its limit and its cancel allow.
std::vector<Poco::Net::SocketAddress> resolve(const std::string& host, Poco::UInt16 port, Clock::time_point deadline,
                                              const CancellableWait* cancel)
{
    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, host, port] {
        std::vector<Poco::Net::SocketAddress> addresses;
        std::exception_ptr failure;
        try {
            addresses = addressesOf(host, port);
        } catch (...) {
            failure = std::current_exception();
        }
        // The resolver's thread hands its answer to the connecting one
        // under the lookup's mutex.
        std::lock_guard<std::mutex> lock(lookup->mutex);
        lookup->addresses = std::move(addresses);
        lookup->failure = failure;
        lookup->done = true;
        lookup->finished.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(lookup->mutex);
    while (!lookup->done) {
        throwIfCancelled(cancel);
        if (Clock::now() >= deadline)
            throw Poco::TimeoutException("No address for " + host + " within the time to connect");
        lookup->finished.wait_for(lock, CANCEL_LOOK);
    }
    if (lookup->failure)
        std::rethrow_exception(lookup->failure);
    return lookup->addresses;
}

/// The address of each host and port that connected last. Later
/// connections try it first, so that a family whose packets a network
/// drops costs its stagger once in a run, not at every request.
class Winners
{
public:
    static Winners& instance()
    {
        static Winners winners;
        return winners;
    }

    std::vector<Poco::Net::SocketAddress> firstTheWinner(const std::string& key,
                                                         std::vector<Poco::Net::SocketAddress> addresses)
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto winner = byKey.find(key);
        if (winner == byKey.end())
            return addresses;
        const auto found = std::find(addresses.begin(), addresses.end(), winner->second);
        if (found != addresses.end())
            std::rotate(addresses.begin(), found, found + 1);
        return addresses;
    }

    void remember(const std::string& key, const Poco::Net::SocketAddress& address)
    {
        std::lock_guard<std::mutex> lock(mutex);
        byKey.insert_or_assign(key, address);
    }

private:
    std::mutex mutex;
    std::map<std::string, Poco::Net::SocketAddress> byKey;
};

struct Attempt
{
    Poco::Net::SocketAddress address;
    Poco::Net::StreamSocket socket;
};

} // namespace

Poco::Net::StreamSocket race(const std::vector<Poco::Net::SocketAddress>& addresses, Poco::Timespan limit,
                             const CancellableWait* cancel, std::chrono::milliseconds stagger)
{
    const Clock::time_point deadline = deadlineAfter(limit);
    std::vector<Attempt> underWay;
    std::size_t next = 0;
    Clock::time_point nextStart = Clock::now();
    std::exception_ptr lastFailure;
    for (;;) {
        throwIfCancelled(cancel);
        Clock::time_point now = Clock::now();
        if (now >= deadline)
            throw Poco::TimeoutException("No address of the host connected within the time to connect");
        if (next < addresses.size() && (now >= nextStart || underWay.empty())) {
            const Poco::Net::SocketAddress& address = addresses[next++];
            try {
                Poco::Net::StreamSocket socket(address.family());
                socket.connectNB(address);
                underWay.push_back({address, socket});
                nextStart = now + stagger;
            } catch (const Poco::Exception&) {
                // No route for this family: the next address at once.
                lastFailure = std::current_exception();
            }
            continue;
        }
        if (underWay.empty()) {
            if (lastFailure)
                std::rethrow_exception(lastFailure);
            throw Poco::Net::NoAddressFoundException("The host has no address");
        }
        const Clock::time_point wakeUp = std::min({deadline, now + CANCEL_LOOK,
                                                   next < addresses.size() ? nextStart : deadline});
        Poco::Net::Socket::SocketList readable;
        Poco::Net::Socket::SocketList writable;
        Poco::Net::Socket::SocketList failed;
        for (const Attempt& attempt : underWay) {
            writable.push_back(attempt.socket);
            failed.push_back(attempt.socket);
        }
        const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(std::max(wakeUp - now, Clock::duration{}));
        if (Poco::Net::Socket::select(readable, writable, failed, Poco::Timespan(wait.count())) == 0)
            continue;
        for (auto attempt = underWay.begin(); attempt != underWay.end();) {
            const bool ready = std::find(writable.begin(), writable.end(), attempt->socket) != writable.end() ||
                               std::find(failed.begin(), failed.end(), attempt->socket) != failed.end();
            if (!ready) {
                ++attempt;
                continue;
            }
            const int error = attempt->socket.impl()->socketError();
            if (error == 0) {
                Poco::Net::StreamSocket connected = attempt->socket;
                connected.setBlocking(true);
                // The attempts still under way close as underWay goes.
                return connected;
            }
            try {
                SocketError::raise(error, attempt->address.toString());
            } catch (const Poco::Exception&) {
                lastFailure = std::current_exception();
            }
            attempt->socket.close();
            attempt = underWay.erase(attempt);
        }
    }
}

Poco::Net::StreamSocket connect(const std::string& host, Poco::UInt16 port, Poco::Timespan limit,
                                const CancellableWait* cancel)
{
    const Clock::time_point deadline = deadlineAfter(limit);
    const std::string key = host + " " + std::to_string(port);
    const std::vector<Poco::Net::SocketAddress> addresses =
        Winners::instance().firstTheWinner(key, resolve(host, port, deadline, cancel));
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    Poco::Net::StreamSocket connected = race(addresses, Poco::Timespan(std::max<long long>(left.count(), 0)), cancel);
    Winners::instance().remember(key, connected.peerAddress());
    return connected;
}

} // namespace tw::util::HappyEyeballs
