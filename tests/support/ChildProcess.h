#pragma once
// A program a test starts as a child process and waits for with a deadline.
// It is signalled and stopped by its own process id, never by its name.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct ChildOptions {
    // NAME=value entries, added to the test's own environment or replacing
    // an entry of the same name there.
    std::vector<std::string> environment;
    // The child gets `environment` alone, nothing of the test's.
    bool onlyThisEnvironment = false;
    // Files for standard output and error; empty: /dev/null. Standard input
    // is always /dev/null.
    std::string outputPath;
    std::string errorPath;
};

class ChildProcess {
public:
    // Starts `command`, its first word looked up on PATH, with default signal
    // handling; throws std::runtime_error when it cannot be started.
    explicit ChildProcess(const std::vector<std::string>& command, const ChildOptions& options = {});
    // A child started some other way (forkpty), to be waited for here.
    explicit ChildProcess(pid_t pid);
    // One still running is killed and reaped.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    // Sent only while it has not been reaped, so never to a reused id.
    void Signal(int signal);
    // Its status (exit status, or 128 + the signal that ended it) once it
    // has ended within `timeout`; nothing while it still runs.
    std::optional<int> Wait(std::chrono::milliseconds timeout = {});
    // As Wait, but at the deadline it is killed: 128 + SIGKILL.
    int WaitOrKill(std::chrono::milliseconds timeout);
    bool Running() { return !Wait(); }
    // Polls `condition` while the child runs: true once it holds, false at
    // the deadline or when the child ended without it.
    bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// The argv of `words`, null-terminated, for a child started some other way;
// it points into `words`.
std::vector<char*> ArgumentVector(std::vector<std::string>& words);

struct ProcessResult {
    int status = -1; // exit status, or 128 + signal
    std::string output;
    std::string errorOutput;
};

// Runs `command` to its end, killed at `timeout`, and returns what it printed
// (the output paths of `options` are its own).
ProcessResult RunToEnd(const std::vector<std::string>& command, ChildOptions options = {},
                       std::chrono::milliseconds timeout = std::chrono::seconds(30));
