#pragma once

#include <cstddef>

namespace tw::util {

/// A session whose body must keep a floor of bytes over time (the
/// sessions of sendGetRequest). Its body's streams count what they read;
/// a reader that takes the body from the socket itself tells it here.
class BodyProgress
{
public:
    virtual void bodyBytesReceived(std::size_t bytes) = 0;

protected:
    ~BodyProgress() = default;
};

} // namespace tw::util
