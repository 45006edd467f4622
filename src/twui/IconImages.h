#pragma once

#include <cstddef>

namespace tw::ui {

// The tool's icon as PNG files, built into the program from icon/ (made by
// icon/make_icon.py) so the tool stays a single file.
extern const unsigned char ICON_256_PNG[];
extern const std::size_t ICON_256_PNG_SIZE;
extern const unsigned char ICON_16_PNG[];
extern const std::size_t ICON_16_PNG_SIZE;

} // namespace tw::ui
