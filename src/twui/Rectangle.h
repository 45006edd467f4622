#pragma once

#include <cstdint>

namespace tw::ui {

/// A rectangle in window pixel coordinates; all zero when made.
class Rectangle
{
public:
    Rectangle() = default;
    Rectangle(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) : x(x), y(y), w(w), h(h) {}
    virtual ~Rectangle() = default;

    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t w = 0;
    std::int32_t h = 0;
};

} // namespace tw::ui
