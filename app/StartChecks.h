#pragma once
// What vidudezoz answers before any window or Qt object exists: its help and
// version, and, with no display to reach, that it needs one and that veldup
// does the same work from a terminal. Qt itself would abort there.

#include <functional>
#include <optional>
#include <string>

struct EarlyAnswer {
    int exitStatus = 0;
    std::string output; // for standard output
    std::string error;  // for standard error
};

// Reads an environment variable; null when unset.
using EnvironmentReader = std::function<const char*(const char*)>;

// Nothing when the wizard should start.
std::optional<EarlyAnswer> AnswerBeforeWindows(int argc, const char* const* argv, const EnvironmentReader& environment);
