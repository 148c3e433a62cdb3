#include "VeldupHarness.h"

#include "RecordWriter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef VZ_VELDUP_PATH
#error "VZ_VELDUP_PATH must name the built veldup"
#endif

extern char** environ;

namespace veldup_test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollInterval = 5ms;

std::filesystem::path MakeDirectory(const char* prefix)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a folder: " + std::string(std::strerror(errno)));
    return pattern;
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int StatusCode(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// The exit status once `pid` ended by the deadline; else SIGKILL, and -1.
int WaitOrKill(pid_t pid, Clock::time_point deadline)
{
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return StatusCode(status);
        if (done < 0 && errno != EINTR)
            return -1;
        if (Clock::now() >= deadline) {
            ADD_FAILURE() << "veldup did not end in time; killed";
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

std::vector<std::string> Command(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{VZ_VELDUP_PATH};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (auto& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

bool HasEnded(pid_t pid)
{
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
}

} // namespace

std::string Describe(const Outcome& outcome)
{
    return "status " + std::to_string(outcome.status) + "\n--- stdout\n" + outcome.output + "--- stderr\n" +
           outcome.errorOutput + "---";
}

Veldup::Veldup(const std::vector<std::string>& arguments) : directory_(MakeDirectory("veldup"))
{
    std::vector<std::string> command = Command(arguments);
    std::vector<char*> argv = Pointers(command);
    const std::string output = (directory_ / "stdout").string();
    const std::string errors = (directory_ / "stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGTERM, SIGPIPE})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int error = posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        throw std::runtime_error("cannot start veldup: " + std::string(std::strerror(error)));
}

Veldup::~Veldup()
{
    if (!ended_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

std::string Veldup::Output() const
{
    return ReadFile(directory_ / "stdout");
}

bool Veldup::WaitForLines(std::initializer_list<std::string_view> parts, std::size_t count,
                          std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        std::istringstream lines(Output());
        std::size_t found = 0;
        for (std::string line; std::getline(lines, line);) {
            bool all = true;
            for (auto part : parts)
                all = all && line.find(part) != std::string::npos;
            found += all ? 1 : 0;
        }
        if (found >= count)
            return true;
        if (Clock::now() >= deadline || HasEnded(pid_))
            return false;
        std::this_thread::sleep_for(kPollInterval);
    }
}

bool Veldup::WaitForErrorOutput(std::string_view text, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (ReadFile(directory_ / "stderr").find(text) != std::string::npos)
            return true;
        if (Clock::now() >= deadline || HasEnded(pid_))
            return false;
        std::this_thread::sleep_for(kPollInterval);
    }
}

void Veldup::Signal(int signal)
{
    if (!ended_)
        kill(pid_, signal);
}

Outcome Veldup::Wait(std::chrono::milliseconds timeout)
{
    Outcome outcome;
    if (!ended_)
        outcome.status = WaitOrKill(pid_, Clock::now() + timeout);
    ended_ = true;
    outcome.output = Output();
    outcome.errorOutput = ReadFile(directory_ / "stderr");
    return outcome;
}

Outcome RunVeldup(const std::vector<std::string>& arguments, std::chrono::milliseconds timeout)
{
    Veldup veldup(arguments);
    return veldup.Wait(timeout);
}

Outcome RunVeldupOnTerminal(const std::vector<std::string>& arguments, const std::string& answer,
                            std::chrono::milliseconds timeout)
{
    std::vector<std::string> command = Command(arguments);
    std::vector<char*> argv = Pointers(command);
    winsize size{};
    size.ws_row = 40;
    size.ws_col = 100;
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
    if (pid < 0)
        throw std::runtime_error("forkpty: " + std::string(std::strerror(errno)));
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    Outcome outcome;
    bool answered = false;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        pollfd p{terminal, POLLIN, 0};
        if (Clock::now() >= deadline) {
            ADD_FAILURE() << "veldup on a terminal did not end in time";
            kill(pid, SIGKILL);
            break;
        }
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        // EIO: the child closed its side of the terminal.
        if (n <= 0)
            break;
        outcome.output.append(buffer, static_cast<std::size_t>(n));
        if (!answered && outcome.output.find("[y/N]") != std::string::npos) {
            answered = true;
            const std::string typed = answer + "\n";
            EXPECT_EQ(write(terminal, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
        }
    }
    close(terminal);
    outcome.status = WaitOrKill(pid, Clock::now() + 10s);
    return outcome;
}

std::vector<Json> JsonLines(const std::string& text)
{
    std::vector<Json> objects;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        try {
            Json object = Json::parse(line);
            EXPECT_TRUE(object.is_object()) << "not an object: " << line;
            objects.push_back(std::move(object));
        } catch (const Json::exception& e) {
            ADD_FAILURE() << "not a JSON line (" << e.what() << "): " << line;
        }
    }
    return objects;
}

std::vector<Json> Events(const std::vector<Json>& lines, std::string_view event)
{
    std::vector<Json> found;
    for (const auto& line : lines)
        if (line.value("event", "") == event)
            found.push_back(line);
    return found;
}

std::vector<std::string> LinesWith(const std::string& text, std::string_view part)
{
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.find(part) != std::string::npos)
            found.push_back(line);
    return found;
}

FirmwareFolder::FirmwareFolder() : path_(MakeDirectory("veldup-firmware")) {}

FirmwareFolder::~FirmwareFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

Firmware FirmwareFolder::Make(const std::string& name, int blocks, std::uint32_t seed) const
{
    std::mt19937 random(seed);
    Firmware firmware;
    firmware.blocks = blocks;
    std::string text = "VELD test firmware " + name + "\r\n";
    for (int i = 0; i < blocks; ++i) {
        std::uint8_t data[64];
        for (auto& b : data)
            b = static_cast<std::uint8_t>(random());
        AppendRecordLine(text, static_cast<std::uint16_t>(i), data);
        text += "\r\n";
        firmware.image.push_back(static_cast<std::uint8_t>(i >> 8));
        firmware.image.push_back(static_cast<std::uint8_t>(i));
        firmware.image.insert(firmware.image.end(), std::begin(data), std::end(data));
    }
    firmware.path = Write(name + ".jtf", text);
    return firmware;
}

std::string FirmwareFolder::Write(const std::string& name, const std::string& text) const
{
    const std::filesystem::path path = path_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

std::vector<std::string> Requests(const SimulatedDevice& sim, const std::string& address)
{
    std::vector<std::string> requests;
    for (const auto& e : sim.Events("recv", {{"dev", address}}))
        requests.push_back(e.Field("kind"));
    return requests;
}

std::size_t Heard(const SimulatedDevice& sim, const std::string& address, std::string_view kind)
{
    return sim.Count("recv", {{"dev", address}, {"kind", kind}});
}

void ExpectImage(const SimulatedDevice& sim, const std::string& address, const Firmware& firmware)
{
    const auto image = sim.Image(address);
    ASSERT_TRUE(image) << address << " wrote no image";
    EXPECT_TRUE(*image == firmware.image) << address << ": its image differs from the file's (" << image->size()
                                          << " bytes, want " << firmware.image.size() << ")";
}

std::vector<std::string> Addresses(int port, int first, int count)
{
    std::vector<std::string> addresses;
    for (int i = 0; i < count; ++i)
        addresses.push_back("10.77." + std::to_string(port) + "." + std::to_string(first + i));
    return addresses;
}

} // namespace veldup_test
