#pragma once
// A failed check in a fuzz target stops it at once, so libFuzzer keeps the input.

[[noreturn]] inline void Broken()
{
    __builtin_trap();
}

inline void Expect(bool condition)
{
    if (!condition)
        Broken();
}
