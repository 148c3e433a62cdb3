#include "SimulatedDevice.h"

#include "NetworkSafety.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef VZ_VELDSIM_PATH
#error "VZ_VELDSIM_PATH must name the built veldsim"
#endif

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollInterval = std::chrono::milliseconds(2);
constexpr auto kReadyTimeout = std::chrono::milliseconds(10000);

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int StatusCode(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// Waits for `pid` until the deadline; the status code, or nothing if it still runs.
std::optional<int> WaitUntil(pid_t pid, Clock::time_point deadline)
{
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return StatusCode(status);
        if (done < 0 && errno != EINTR)
            return -1;
        if (Clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(kPollInterval);
    }
}

// Its status once it ended by the deadline, else after a SIGKILL.
int WaitOrKill(pid_t pid, Clock::time_point deadline)
{
    if (auto status = WaitUntil(pid, deadline))
        return *status;
    kill(pid, SIGKILL);
    return WaitUntil(pid, Clock::now() + std::chrono::seconds(10)).value_or(-1);
}

std::string MakeDirectory()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/veldsim-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a directory for veldsim: " + std::string(std::strerror(errno)));
    return pattern;
}

// Starts argv with the test's environment plus `extra`, output to files.
pid_t Spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& extra,
            const std::string& outputPath, const std::string& errorPath)
{
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        std::string_view entry = *e;
        bool replaced = false;
        for (const auto& added : extra)
            replaced = replaced || entry.substr(0, entry.find('=') + 1) == added.substr(0, added.find('=') + 1);
        if (!replaced)
            environment.emplace_back(entry);
    }
    environment.insert(environment.end(), extra.begin(), extra.end());
    std::vector<char*> argv, envp;
    for (const auto& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGTERM, SIGINT, SIGUSR1, SIGPIPE, SIGCHLD})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(error));
    return pid;
}

SimulatedDeviceEvent ParseEvent(const std::string& line)
{
    SimulatedDeviceEvent event;
    std::istringstream words(line);
    std::string time, word;
    words >> time >> event.event;
    event.ms = std::strtod(time.c_str(), nullptr);
    while (words >> word) {
        auto equals = word.find('=');
        if (equals != std::string::npos)
            event.fields[word.substr(0, equals)] = word.substr(equals + 1);
    }
    return event;
}

} // namespace

void RequirePrivateNetwork()
{
    std::string problem;
    const char* marked = std::getenv("VZ_IN_PRIVATE_NETNS");
    if (!marked || std::string_view(marked) != "1")
        problem = "VZ_IN_PRIVATE_NETNS is not 1";
    else if (auto verdict = veldsim::CheckNetworkNamespace(); !verdict.isPrivate)
        problem = verdict.reason;
    if (problem.empty())
        return;
    std::string message = "NOT IN A PRIVATE NETWORK NAMESPACE (" + problem +
                          "): this test sends datagrams and must run under tests/support/netns-run";
    ADD_FAILURE() << message;
    throw std::runtime_error(message);
}

std::string SimulatedDeviceEvent::Field(std::string_view key) const
{
    auto found = fields.find(key);
    return found == fields.end() ? std::string() : found->second;
}

SimulatedDevice::SimulatedDevice(std::vector<std::string> arguments, std::optional<int> port)
    : SimulatedDevice([&] {
          SimulatedDeviceOptions options;
          options.arguments = std::move(arguments);
          options.port = port;
          return options;
      }())
{
}

SimulatedDevice::SimulatedDevice(SimulatedDeviceOptions options)
{
    try {
        Start(options);
    } catch (...) {
        Discard();
        throw;
    }
}

void SimulatedDevice::Start(const SimulatedDeviceOptions& options)
{
    if (options.port)
        RequirePrivateNetwork();
    directory_ = MakeDirectory();
    std::vector<std::string> command;
    if (options.port) {
        const std::string k = std::to_string(*options.port);
        const char* far = std::getenv(("VZ_NETNS_PORT" + k).c_str());
        if (!far || !*far)
            throw std::runtime_error("netns-run made no port " + k + " (VZ_NETNS_PORT" + k + " is unset)");
        command = {"nsenter", std::string("--net=") + far, "--"};
    }
    command.push_back(VZ_VELDSIM_PATH);
    command.insert(command.end(), options.arguments.begin(), options.arguments.end());
    command.insert(command.end(), {"--log", directory_ + "/log", "--ready-file", directory_ + "/ready", "--image-dir",
                                   directory_ + "/images"});
    if (options.port) {
        const char* interface = std::getenv(("VZ_NETNS_IFACE" + std::to_string(*options.port)).c_str());
        command.insert(command.end(), {"--assign-addresses", interface ? interface : ""});
    }
    pid_ = Spawn(command, options.environment, directory_ + "/stdout", directory_ + "/stderr");

    const std::string ready = directory_ + "/ready";
    auto deadline = Clock::now() + kReadyTimeout;
    for (;;) {
        struct stat info {};
        if (stat(ready.c_str(), &info) == 0)
            return;
        if (auto ended = WaitUntil(pid_, Clock::now())) {
            status_ = ended;
            throw std::runtime_error("veldsim ended with status " + std::to_string(*ended) +
                                     " before it was ready: " + ErrorOutput());
        }
        if (Clock::now() >= deadline)
            throw std::runtime_error("veldsim was not ready in " + std::to_string(kReadyTimeout.count()) +
                                     " ms: " + ErrorOutput());
        std::this_thread::sleep_for(kPollInterval);
    }
}

SimulatedDevice::~SimulatedDevice()
{
    Discard();
}

void SimulatedDevice::Discard()
{
    if (pid_ > 0)
        Stop();
    if (directory_.empty())
        return;
    if (::testing::Test::HasFailure()) {
        // What the device saw is the first thing wanted when a test fails.
        ReadNewLogLines();
        const auto& lines = logLines_;
        std::size_t from = lines.size() > 60 ? lines.size() - 60 : 0;
        std::fprintf(stderr, "--- veldsim log (last %zu of %zu lines) ---\n", lines.size() - from, lines.size());
        for (std::size_t i = from; i < lines.size(); ++i)
            std::fprintf(stderr, "%s\n", lines[i].c_str());
        std::fprintf(stderr, "--- veldsim stderr ---\n%s---\n", ErrorOutput().c_str());
    }
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
    directory_.clear();
}

void SimulatedDevice::ReadNewLogLines() const
{
    std::ifstream in(directory_ + "/log", std::ios::binary);
    if (!in || !in.seekg(static_cast<std::streamoff>(logBytesRead_)))
        return;
    const std::string text(std::istreambuf_iterator<char>(in), {});
    // A line without its newline is still being written.
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        logLines_.push_back(text.substr(start, end - start));
        logEvents_.push_back(ParseEvent(logLines_.back()));
        logBytesRead_ += end - start + 1;
    }
}

std::vector<SimulatedDeviceEvent> SimulatedDevice::Events(std::string_view event, Fields fields) const
{
    ReadNewLogLines();
    std::vector<SimulatedDeviceEvent> found;
    for (const auto& parsed : logEvents_) {
        bool match = parsed.event == event;
        for (const auto& [key, value] : fields) {
            auto field = parsed.fields.find(key);
            match = match && field != parsed.fields.end() && field->second == value;
        }
        if (match)
            found.push_back(parsed);
    }
    return found;
}

std::size_t SimulatedDevice::Count(std::string_view event, Fields fields) const
{
    return Events(event, fields).size();
}

bool SimulatedDevice::WaitForCount(std::string_view event, Fields fields, std::size_t count,
                                   std::chrono::milliseconds timeout) const
{
    auto deadline = Clock::now() + timeout;
    for (;;) {
        if (Count(event, fields) >= count)
            return true;
        if (status_ || Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPollInterval);
    }
}

std::string SimulatedDevice::ErrorOutput() const
{
    return ReadFile(directory_ + "/stderr");
}

std::string SimulatedDevice::ImagePath(const std::string& address) const
{
    return directory_ + "/images/" + address + ".img";
}

std::optional<std::vector<std::uint8_t>> SimulatedDevice::Image(const std::string& address) const
{
    std::ifstream in(ImagePath(address), std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void SimulatedDevice::RestoreLink()
{
    if (pid_ > 0 && !status_)
        kill(pid_, SIGUSR1);
}

int SimulatedDevice::Stop(std::chrono::milliseconds timeout)
{
    if (status_)
        return *status_;
    if (pid_ <= 0)
        return -1;
    kill(pid_, SIGTERM);
    status_ = WaitOrKill(pid_, Clock::now() + timeout);
    return *status_;
}

VeldsimResult RunVeldsim(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                         std::chrono::milliseconds timeout)
{
    std::string directory = MakeDirectory();
    std::vector<std::string> command{VZ_VELDSIM_PATH};
    command.insert(command.end(), arguments.begin(), arguments.end());
    VeldsimResult result;
    pid_t pid = Spawn(command, environment, directory + "/stdout", directory + "/stderr");
    result.status = WaitOrKill(pid, Clock::now() + timeout);
    result.output = ReadFile(directory + "/stdout");
    result.errorOutput = ReadFile(directory + "/stderr");
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
    return result;
}
