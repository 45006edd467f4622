#pragma once

#include <string>

namespace tw::ui {

/// Makes the faces of a font file usable by this process only; they vanish
/// when it ends. False when the file is missing or holds no usable font.
bool registerPrivateFont(const std::string& path);

} // namespace tw::ui
