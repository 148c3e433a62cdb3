#pragma once
// veldup's arguments, read with CLI11.

#include "Targets.h"

#include <optional>
#include <string>
#include <vector>

// Devices upgraded at once unless --parallel says otherwise.
constexpr int kDefaultParallel = 16;
constexpr int kMostParallel = 1024;

struct DiscoverOptions {
    bool json = false;
    std::string interface; // empty: every port that can broadcast
};

struct UpgradeOptions {
    std::string file;
    std::vector<DeviceName> devices; // empty with --all
    bool all = false;
    std::optional<FirmwareVersion> unlessVersion;
    int parallel = kDefaultParallel;
    bool yes = false;
    bool dryRun = false;
    bool json = false;
    std::string interface;
};

struct CommandLine {
    enum class Command { Discover, Upgrade };
    Command command = Command::Discover;
    DiscoverOptions discover;
    UpgradeOptions upgrade;
    // Set when the arguments were answered already (help, version, a usage
    // error): the exit status.
    std::optional<int> exitNow;
};

// Help and version go to standard output, usage errors to standard error.
CommandLine ParseCommandLine(int argc, const char* const* argv);
