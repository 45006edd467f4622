#pragma once

#include <cstdio>
#include <cstdlib>

namespace tw::fuzz {

/// A property of the code under test that every input must keep. A broken
/// one ends the run like a crash, so libFuzzer keeps the input.
inline void require(bool holds, const char* what)
{
    if (holds)
        return;
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

} // namespace tw::fuzz
