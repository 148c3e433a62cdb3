#pragma once
// Runs the real veldup as a child process (piped, or on a pseudo-terminal),
// against veldsim devices on the device side of a private network, and reads
// what it printed: plain lines, tables, JSON Lines.

#include "ChildProcess.h"
#include "FirmwareFiles.h"
#include "SimulatedDevice.h"
#include "TestFiles.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veldup_test {

using Bytes = std::vector<std::uint8_t>;
using Json = nlohmann::json;
using namespace std::chrono_literals;

using Outcome = ProcessResult;

// All it printed and its status, for failure messages.
std::string Describe(const Outcome& outcome);

// veldup running in the background, its output gathered in files.
class Veldup {
public:
    explicit Veldup(const std::vector<std::string>& arguments);
    ~Veldup();
    Veldup(const Veldup&) = delete;
    Veldup& operator=(const Veldup&) = delete;

    std::string Output() const;
    // Waits until standard output holds `count` lines that contain every one
    // of `parts`; false at the deadline or when veldup ended first.
    bool WaitForLines(std::initializer_list<std::string_view> parts, std::size_t count = 1,
                      std::chrono::milliseconds timeout = 60s);
    // Waits until standard error holds `text`; as WaitForLines.
    bool WaitForErrorOutput(std::string_view text, std::chrono::milliseconds timeout = 10s);
    void Signal(int signal);
    // Its outcome once it ended; SIGKILL at the deadline.
    Outcome Wait(std::chrono::milliseconds timeout = 120s);

private:
    TempFolder folder_{"veldup"};
    std::optional<ChildProcess> child_;
};

// veldup to its end, standard input from /dev/null.
Outcome RunVeldup(const std::vector<std::string>& arguments, std::chrono::milliseconds timeout = 120s);

// veldup on a pseudo-terminal (standard input, output and error all on it);
// `answer` and a line end are typed when it asks "[y/N]".
Outcome RunVeldupOnTerminal(const std::vector<std::string>& arguments, const std::string& answer,
                            std::chrono::milliseconds timeout = 120s);

// Every line of `text` as a JSON object; a line that is none fails the test.
std::vector<Json> JsonLines(const std::string& text);
// The objects whose "event" is `event`.
std::vector<Json> Events(const std::vector<Json>& lines, std::string_view event);
// The lines of `text` that contain `part`.
std::vector<std::string> LinesWith(const std::string& text, std::string_view part);

// A firmware file of generated data (FirmwareFolder makes them), and the
// image a device must end up with.
using Firmware = FirmwareFile;

// The requests a device heard, in order: "JTD", "JTL", "JTW", "JTX".
std::vector<std::string> Requests(const SimulatedDevice& sim, const std::string& address);
// How often a device heard requests of `kind`.
std::size_t Heard(const SimulatedDevice& sim, const std::string& address, std::string_view kind);

// The device holds exactly the file's image.
void ExpectImage(const SimulatedDevice& sim, const std::string& address, const Firmware& firmware);

// `count` addresses from 10.77.<port>.<first> on, as veldsim's --devices
// gives them on the device side of netns-run's port `port`.
std::vector<std::string> Addresses(int port, int first, int count);

} // namespace veldup_test
