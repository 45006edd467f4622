#pragma once

#include <string>

namespace tw::util::Base64 {

/// The standard alphabet with padding, on one line.
std::string encode(const std::string& bytes);

/// Decodes text that encode() could have written, nothing else: no blanks
/// or line breaks, padding exactly where it belongs, unused bits zero, so
/// that every byte string has a single accepted text. Returns false, and
/// leaves bytes alone, for any other text.
bool decode(const std::string& text, std::string& bytes);

} // namespace tw::util::Base64
