/*
 * Starts a test's child with posix_spawnp, its input from /dev/null, its output and errors going
 * to files or /dev/null, and its signals unblocked and reset to their defaults; then polls it with
 * non-blocking waitpid. The status, once reaped, is kept in status_, so Signal, Wait and the
 * destructor act only on a child not yet reaped. Running, WaitFor and WaitOrKill are built on
 * Wait.
 */
#include "ChildProcess.h"

#include "TestFiles.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollInterval = std::chrono::milliseconds(2);

// The entry up to and including its first '=', so PATH does not match PATHX; an entry with no '='
// gives npos + 1, which is 0, an empty name.
std::string_view NameOf(std::string_view entry)
{
    return entry.substr(0, entry.find('=') + 1);
}

// Inherited entries that share a name with an added entry are dropped and the added ones are
// appended, so the child sees the added value.
std::vector<std::string> Environment(const ChildOptions& options)
{
    std::vector<std::string> environment;
    if (!options.onlyThisEnvironment) {
        for (char** e = environ; *e; ++e) {
            bool replaced = false;
            for (const auto& added : options.environment)
                replaced = replaced || NameOf(*e) == NameOf(added);
            if (!replaced)
                environment.emplace_back(*e);
        }
    }
    environment.insert(environment.end(), options.environment.begin(), options.environment.end());
    return environment;
}

// Follows the shell's numbering: the exit status as it is, 128 + the signal for a killed child
// (137 for SIGKILL, 9), and -1 for anything else.
int StatusCode(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& command, const ChildOptions& options)
{
    if (command.empty())
        throw std::runtime_error("no command to start");
    // These are copies because ArgumentVector needs modifiable strings and points into them; they
    // live until posix_spawnp has returned.
    std::vector<std::string> words = command;
    std::vector<std::string> environment = Environment(options);
    std::vector<char*> argv = ArgumentVector(words);
    std::vector<char*> envp = ArgumentVector(environment);
    const std::string output = options.outputPath.empty() ? "/dev/null" : options.outputPath;
    const std::string errors = options.errorPath.empty() ? "/dev/null" : options.errorPath;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Whatever the test process blocks or ignores, the child starts afresh.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGPIPE, SIGCHLD})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // posix_spawnp returns the error number instead of setting errno, hence strerror(error).
    const int error = posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        throw std::runtime_error("cannot start " + command[0] + ": " + std::strerror(error));
}

ChildProcess::ChildProcess(pid_t pid) : pid_(pid) {}

ChildProcess::~ChildProcess()
{
    if (pid_ > 0 && !status_)
        WaitOrKill(std::chrono::milliseconds(0));
}

void ChildProcess::Signal(int signal)
{
    if (pid_ > 0 && !status_)
        kill(pid_, signal);
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    // With WNOHANG the call never blocks. EINTR retries. Any other failure is recorded as -1, so
    // later calls stop waiting. A zero timeout still polls once.
    while (!status_ && pid_ > 0) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_)
            status_ = StatusCode(status);
        else if (done < 0 && errno != EINTR)
            status_ = -1;
        else if (Clock::now() >= deadline)
            break;
        else
            std::this_thread::sleep_for(kPollInterval);
    }
    return status_;
}

int ChildProcess::WaitOrKill(std::chrono::milliseconds timeout)
{
    if (auto status = Wait(timeout))
        return *status;
    // Past the deadline it gets SIGKILL and up to ten more seconds to be reaped, or -1.
    kill(pid_, SIGKILL);
    return Wait(std::chrono::seconds(10)).value_or(-1);
}

bool ChildProcess::WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        // What it did just before it ended still counts.
        if (!Running())
            return condition();
        // The condition is tested before the deadline, so a zero timeout still checks it once.
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

// The result stays valid only while `words` and its strings are unchanged; the final nullptr ends
// the array.
std::vector<char*> ArgumentVector(std::vector<std::string>& words)
{
    std::vector<char*> pointers;
    for (auto& word : words)
        pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return pointers;
}

ProcessResult RunToEnd(const std::vector<std::string>& command, ChildOptions options, std::chrono::milliseconds timeout)
{
    const TempFolder folder("vz-run");
    // Any output paths given in `options` are replaced by files in the temporary folder.
    options.outputPath = (folder.Path() / "stdout").string();
    options.errorPath = (folder.Path() / "stderr").string();
    ProcessResult result;
    {
        ChildProcess child(command, options);
        result.status = child.WaitOrKill(timeout);
    }
    result.output = ReadFile(options.outputPath);
    result.errorOutput = ReadFile(options.errorPath);
    return result;
}
