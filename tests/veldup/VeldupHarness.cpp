/*
 * Runs the built veldup as a child process in one of two ways and offers helpers for reading what
 * it wrote. A Veldup sends stdout and stderr to files in its own folder; WaitForLines and
 * WaitForErrorOutput reread those files while it runs, and Wait collects its status and both
 * outputs. RunVeldupOnTerminal runs it on a pseudo-terminal instead, collects everything it prints
 * and types one answer to its first [y/N] prompt. The remaining helpers split output into JSON
 * objects or matching lines and read the simulated device's log.
 */
#include "VeldupHarness.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef VZ_VELDUP_PATH
#error "VZ_VELDUP_PATH must name the built veldup"
#endif

namespace veldup_test {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> Command(const std::vector<std::string>& arguments)
{
    // The path comes from the compile-time macro, and the test's arguments follow it.
    std::vector<std::string> command{VZ_VELDUP_PATH};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

// Its status once it ended by the deadline; else it is killed, the test
// fails, and the status is -1.
int WaitOrFail(ChildProcess& child, std::chrono::milliseconds timeout)
{
    // After a kill, Wait is given no time. The -1 marks a run the test had to kill, and the test
    // already fails.
    if (const auto status = child.Wait(timeout))
        return *status;
    ADD_FAILURE() << "veldup did not end in time; killed";
    child.WaitOrKill(0ms);
    return -1;
}

} // namespace

std::string Describe(const Outcome& outcome)
{
    return "status " + std::to_string(outcome.status) + "\n--- stdout\n" + outcome.output + "--- stderr\n" +
           outcome.errorOutput + "---";
}

Veldup::Veldup(const std::vector<std::string>& arguments)
{
    ChildOptions options;
    options.outputPath = (folder_.Path() / "stdout").string();
    options.errorPath = (folder_.Path() / "stderr").string();
    child_.emplace(Command(arguments), options);
}

Veldup::~Veldup() = default;

std::string Veldup::Output() const
{
    return ReadFile(folder_.Path() / "stdout");
}

bool Veldup::WaitForLines(std::initializer_list<std::string_view> parts, std::size_t count,
                          std::chrono::milliseconds timeout)
{
    return child_->WaitFor(
        [&] {
            std::istringstream lines(Output());
            std::size_t found = 0;
            for (std::string line; std::getline(lines, line);) {
                bool all = true;
                for (auto part : parts)
                    all = all && line.find(part) != std::string::npos;
                found += all ? 1 : 0;
            }
            return found >= count;
        },
        timeout);
}

bool Veldup::WaitForErrorOutput(std::string_view text, std::chrono::milliseconds timeout)
{
    return child_->WaitFor([&] { return ReadFile(folder_.Path() / "stderr").find(text) != std::string::npos; },
                           timeout);
}

void Veldup::Signal(int signal)
{
    child_->Signal(signal);
}

Outcome Veldup::Wait(std::chrono::milliseconds timeout)
{
    // The status is taken before the files are read, so a child that ended has written all its
    // output.
    Outcome outcome;
    outcome.status = WaitOrFail(*child_, timeout);
    outcome.output = Output();
    outcome.errorOutput = ReadFile(folder_.Path() / "stderr");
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
    const std::vector<char*> argv = ArgumentVector(command);
    // The child sees a 40-row, 100-column terminal.
    winsize size{};
    size.ws_row = 40;
    size.ws_col = 100;
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
    if (pid < 0)
        throw std::runtime_error("forkpty: " + std::string(std::strerror(errno)));
    if (pid == 0) {
        execv(argv[0], argv.data());
        // 127 is the exit status when execv fails in the child.
        _exit(127);
    }
    ChildProcess child(pid);
    Outcome outcome;
    bool answered = false;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        pollfd p{terminal, POLLIN, 0};
        // The deadline is checked on every pass, and poll waits 100 ms, so the overrun is at most
        // one read.
        if (Clock::now() >= deadline) {
            ADD_FAILURE() << "veldup on a terminal did not end in time";
            child.Signal(SIGKILL);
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
        // Output accumulates across reads, so a prompt split between two reads is still found. The
        // answer is typed once, to the first prompt only.
        if (!answered && outcome.output.find("[y/N]") != std::string::npos) {
            answered = true;
            const std::string typed = answer + "\n";
            EXPECT_EQ(write(terminal, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
        }
    }
    // The terminal is closed before waiting; the child then gets 10 s to end.
    close(terminal);
    outcome.status = WaitOrFail(child, 10s);
    return outcome;
}

std::vector<Json> JsonLines(const std::string& text)
{
    std::vector<Json> objects;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Each line is parsed on its own. Lines that fail to parse fail the test and are left out.
        // Valid JSON that is not an object fails the test but is kept.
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

std::vector<std::string> Requests(const SimulatedDevice& sim, const std::string& address)
{
    std::vector<std::string> requests;
    // Unlike the upgrade harness, this lists the kind alone, and events without one appear as
    // empty strings.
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
