#pragma once

namespace tw::publish::Terminal {

enum class Stream
{
    Output,
    Error,
};

/// Whether the stream is a terminal that a person watches (not a pipe, a
/// file or a dumb terminal). Never throws.
bool isInteractive(Stream stream);

/// The width of that terminal in columns; 80 when it cannot be told.
int columns(Stream stream);

} // namespace tw::publish::Terminal
