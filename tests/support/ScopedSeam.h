#pragma once
// A test seam set for as long as the guard lives. The guard puts back what
// the seam held before it, not the default, so guards nest: a test's own
// clock inside a fixture's leaves the fixture's in place when it ends.

#include "Clock.h"
#include "SocketService.h"

#include <utility>

template <typename Setter> struct SeamTraits;
// Every seam's setter takes the new value and returns the one it replaced.
template <typename Value> struct SeamTraits<Value (*)(Value)> {
    using Type = Value;
};

template <auto Setter> class ScopedSeam {
public:
    using Value = typename SeamTraits<decltype(Setter)>::Type;

    explicit ScopedSeam(Value value) : previous_(Setter(std::move(value))) {}
    ~ScopedSeam() { Setter(std::move(previous_)); }
    ScopedSeam(const ScopedSeam&) = delete;
    ScopedSeam& operator=(const ScopedSeam&) = delete;

private:
    Value previous_;
};

// The seams that need no windowing system; WindowSeams.h has the others.
using ScopedClockSource = ScopedSeam<&SetClockSource>;
using ScopedSocketServiceStarter = ScopedSeam<&SetSocketServiceStarter>;
