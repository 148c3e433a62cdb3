/*
 * Runs veldsim as a child process, keeping its log, ready file, image directory, stdout and stderr
 * in a temporary folder. When a port is given, it first enters the network namespace netns-run
 * made for that port. Construction waits for the ready file. Queries read the log incrementally:
 * ReadNewLogLines parses each complete new line once into an event, and Events, Count and
 * WaitForCount filter those events. Teardown stops the child, prints the log tail and stderr if
 * the test has failed, then removes the folder. RunVeldsim instead runs veldsim to its end for
 * one-shot checks.
 */
#include "SimulatedDevice.h"

#include "NetworkSafety.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#ifndef VZ_VELDSIM_PATH
#error "VZ_VELDSIM_PATH must name the built veldsim"
#endif

namespace {

constexpr auto kReadyTimeout = std::chrono::milliseconds(10000);

// The first word is the time and the second the event name. Later words are split at their first
// '=', and words without one are ignored. For example, "12.5 rx kind=JTW block=3" gives ms 12.5,
// event "rx" and fields kind and block. An unreadable time becomes 0.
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

// The environment marker and veldsim::CheckNetworkNamespace must both agree. The failure is
// recorded and then thrown, so a constructor or SetUp stops the test there.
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
    // A missing key and an empty value both give an empty string.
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
    // Start can throw after the folder or child exists. The destructor does not run for a partly
    // built object, so Discard stops the child and dumps the log here.
    try {
        Start(options);
    } catch (...) {
        Discard();
        throw;
    }
}

void SimulatedDevice::Start(const SimulatedDeviceOptions& options)
{
    // The namespace check comes before anything is created, so a test run outside netns-run starts
    // no process.
    if (options.port)
        RequirePrivateNetwork();
    folder_.emplace("veldsim");
    std::vector<std::string> command;
    if (options.port) {
        const std::string k = std::to_string(*options.port);
        // Port k's namespace path comes from VZ_NETNS_PORT<k>; port 0 reads VZ_NETNS_PORT0.
        const char* far = std::getenv(("VZ_NETNS_PORT" + k).c_str());
        if (!far || !*far)
            throw std::runtime_error("netns-run made no port " + k + " (VZ_NETNS_PORT" + k + " is unset)");
        command = {"nsenter", std::string("--net=") + far, "--"};
    }
    command.push_back(VZ_VELDSIM_PATH);
    command.insert(command.end(), options.arguments.begin(), options.arguments.end());
    // These paths always follow the caller's arguments and all point into the temporary folder.
    command.insert(command.end(), {"--log", File("log"), "--ready-file", File("ready"), "--image-dir", File("images")});
    if (options.port) {
        const char* interface = std::getenv(("VZ_NETNS_IFACE" + std::to_string(*options.port)).c_str());
        // A missing interface variable still passes the option, with an empty value.
        command.insert(command.end(), {"--assign-addresses", interface ? interface : ""});
    }
    ChildOptions child;
    child.environment = options.environment;
    child.outputPath = File("stdout");
    child.errorPath = File("stderr");
    child_.emplace(command, child);

    if (child_->WaitFor([&] { return std::filesystem::exists(File("ready")); }, kReadyTimeout))
        return;
    // A status here means veldsim exited during the wait; otherwise it is still running but never
    // wrote the ready file.
    if (auto ended = child_->Wait())
        throw std::runtime_error("veldsim ended with status " + std::to_string(*ended) +
                                 " before it was ready: " + ErrorOutput());
    throw std::runtime_error("veldsim was not ready in " + std::to_string(kReadyTimeout.count()) +
                             " ms: " + ErrorOutput());
}

SimulatedDevice::~SimulatedDevice()
{
    Discard();
}

void SimulatedDevice::Discard()
{
    if (child_)
        Stop();
    // The folder is absent when Start threw before creating it, for example at the namespace
    // check.
    if (!folder_)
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
    folder_.reset();
}

std::filesystem::path SimulatedDevice::File(const std::string& name) const
{
    return folder_->Path() / name;
}

void SimulatedDevice::ReadNewLogLines() const
{
    std::ifstream in(File("log"), std::ios::binary);
    // Seeks past the bytes already consumed. If the file cannot be opened or seeked, the saved
    // state is left untouched.
    if (!in || !in.seekg(static_cast<std::streamoff>(logBytesRead_)))
        return;
    const std::string text(std::istreambuf_iterator<char>(in), {});
    // A line without its newline is still being written.
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        logLines_.push_back(text.substr(start, end - start));
        logEvents_.push_back(ParseEvent(logLines_.back()));
        // Adds one for the newline. A trailing partial line is never counted, so the next call
        // starts from it.
        logBytesRead_ += end - start + 1;
    }
}

// Every listed field must be present with exactly that value. With no fields, the event name alone
// decides. All parsed events are rescanned on each call.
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
    // Needs a running child object, so it is valid only between construction and Discard.
    return child_->WaitFor([&] { return Count(event, fields) >= count; }, timeout);
}

std::string SimulatedDevice::ErrorOutput() const
{
    return ReadFile(File("stderr"));
}

std::string SimulatedDevice::ImagePath(const std::string& address) const
{
    return (File("images") / (address + ".img")).string();
}

std::optional<std::vector<std::uint8_t>> SimulatedDevice::Image(const std::string& address) const
{
    const std::string path = ImagePath(address);
    // Empty until the device has written an image for that address.
    if (!std::filesystem::exists(path))
        return std::nullopt;
    const std::string bytes = ReadFile(path);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

void SimulatedDevice::RestoreLink()
{
    child_->Signal(SIGUSR1);
}

int SimulatedDevice::Stop(std::chrono::milliseconds timeout)
{
    // A child that has already ended gets no signal, so later calls return the same status.
    if (auto ended = child_->Wait())
        return *ended;
    child_->Signal(SIGTERM);
    return child_->WaitOrKill(timeout);
}

// Adds none of the log, ready-file or image arguments and enters no namespace.
ProcessResult RunVeldsim(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                         std::chrono::milliseconds timeout)
{
    std::vector<std::string> command{VZ_VELDSIM_PATH};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChildOptions options;
    options.environment = environment;
    return RunToEnd(command, options, timeout);
}
