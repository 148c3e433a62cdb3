#include "UpgradeHarness.h"

#include "ResourceIds.h"

#include "Clock.h"
#include "DeviceRecords.h"
#include "MessageBoxRecorder.h"
#include "MessagePump.h"
#include "ModalScript.h"
#include "TestDriver.h"
#include "TestHooks.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QProgressBar>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#ifndef JTFTOOL_PATH
#error "JTFTOOL_PATH must name the built jtftool"
#endif

extern char** environ;

namespace upgrade_test {

namespace {

using Clock = std::chrono::steady_clock;

int RunToEnd(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const auto& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

sockaddr_in Address(const std::string& address, std::uint16_t port)
{
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    return at;
}

} // namespace

FirmwareFolder::FirmwareFolder()
{
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("vz-upgrade-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

FirmwareFolder::~FirmwareFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

FirmwareFile FirmwareFolder::Make(const std::string& name, int blocks, std::uint32_t seed, unsigned firstNumber)
{
    std::mt19937 random(seed);
    Bytes binary(static_cast<std::size_t>(blocks) * 64);
    for (auto& b : binary)
        b = static_cast<std::uint8_t>(random());

    const std::string binaryPath = (path_ / (name + ".bin")).string();
    std::ofstream(binaryPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(binary.data()), static_cast<std::streamsize>(binary.size()));
    FirmwareFile file;
    file.path = (path_ / (name + ".jtf")).string();
    file.blocks = blocks;
    const int status = RunToEnd({JTFTOOL_PATH, "pack", binaryPath, file.path, "--start", std::to_string(firstNumber),
                                 "--title", "VELD test firmware " + name});
    EXPECT_EQ(status, 0) << "jtftool pack failed for " << name;

    for (int i = 0; i < blocks; ++i) {
        const unsigned number = firstNumber + static_cast<unsigned>(i);
        file.image.push_back(static_cast<std::uint8_t>(number >> 8));
        file.image.push_back(static_cast<std::uint8_t>(number));
        file.image.insert(file.image.end(), binary.begin() + i * 64, binary.begin() + (i + 1) * 64);
    }
    return file;
}

DeviceInfoRecord KnownRecord(const std::string& address, int major, int minor)
{
    in_addr parsed{};
    inet_pton(AF_INET, address.c_str(), &parsed);
    Ipv4Bytes ip{};
    std::memcpy(ip.data(), &parsed.s_addr, ip.size());
    // veldsim's default MAC: 02:00 and the four address bytes.
    return MakeDeviceRecord(static_cast<std::uint8_t>(major), static_cast<std::uint8_t>(minor), ip,
                            {0x02, 0x00, ip[0], ip[1], ip[2], ip[3]});
}

std::optional<DeviceInfoRecord> QueryRecord(const std::string& address, std::chrono::milliseconds timeout)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local = Address(kHostAddress, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ADD_FAILURE() << "cannot bind a query socket on " << kHostAddress << ": " << std::strerror(errno);
        if (fd >= 0)
            close(fd);
        return std::nullopt;
    }
    const sockaddr_in device = Address(address, 3000);
    std::optional<DeviceInfoRecord> found;
    const auto deadline = Clock::now() + timeout;
    // A device that is starting its boot loader or application answers nothing yet.
    while (!found && Clock::now() < deadline) {
        sendto(fd, "JTD", 3, 0, reinterpret_cast<const sockaddr*>(&device), sizeof device);
        pollfd p{fd, POLLIN, 0};
        while (!found && poll(&p, 1, 100) == 1) {
            std::uint8_t reply[64];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = recvfrom(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n == kDeviceInfoSize && from.sin_addr.s_addr == device.sin_addr.s_addr &&
                std::memcmp(reply, "JTC", 3) == 0) {
                DeviceInfoRecord record{};
                std::memcpy(record.bytes, reply, kDeviceInfoSize);
                found = record;
            }
        }
    }
    close(fd);
    return found;
}

void UpgradeWizard::RunDiscovery()
{
    if (!presetRecord) {
        CVERezedodEri::RunDiscovery();
        return;
    }
    FreeDeviceList();
    Devices().push_back(std::make_unique<DeviceInfoRecord>(*presetRecord));
}

WizardOutcome RunWizard(UpgradeWizard& wizard, const WizardDrive& drive)
{
    WizardOutcome out;
    out.wizardWindow = &wizard;
    MessageBoxRecorder recorder;
    std::vector<std::string> drawn;
    SetTextObserver([&](const DrawnText& text) {
        if (text.window == &wizard)
            drawn.push_back(text.text);
    });

    out.modalResult = RunModalWith(wizard, [&] {
        test_driver::Click(wizard.GetDlgItem(IDC_NEXT));
        if (!wizard.IsModalRunning() || wizard.Page() != 1) {
            ADD_FAILURE() << "page 0's Next did not lead to the device list (page " << wizard.Page() << ")";
            return;
        }
        auto* list = wizard.GetDlgItemAs<CListCtrl>(IDC_DEVICE_LIST);
        int row = -1;
        for (int i = 0; i < list->GetItemCount(); ++i)
            if (list->GetItemText(i, 2) == drive.deviceAddress)
                row = i;
        if (row < 0) {
            ADD_FAILURE() << "discovery did not list " << drive.deviceAddress;
            return;
        }
        out.listedVersion = list->GetItemText(row, 1);
        list->SetItemSelected(row, true);
        test_driver::Click(wizard.GetDlgItem(IDC_NEXT));
        if (wizard.Page() != 2 || !wizard.SelectedDevice() ||
            AddressText(*wizard.SelectedDevice()) != drive.deviceAddress) {
            ADD_FAILURE() << "page 1's Next did not select " << drive.deviceAddress;
            return;
        }

        test_driver::Type(wizard.GetDlgItem(IDC_FIRMWARE_PATH), drive.firmwarePath);
        auto* bar = qobject_cast<QProgressBar*>(wizard.GetDlgItem(IDC_PROGRESS)->Widget());
        const std::uint32_t start = GetTickCount();
        QMetaObject::Connection watch;
        if (bar)
            watch = QObject::connect(bar, &QProgressBar::valueChanged, bar, [&](int value) {
                out.progress.push_back(value);
                if (value <= 0 || out.msToFirstProgress)
                    return;
                out.msToFirstProgress = GetTickCount() - start;
                // Queued, so it arrives as input would: inside one of the upgrade's waits.
                if (drive.duringUpgrade)
                    QTimer::singleShot(0, bar, [&] { drive.duringUpgrade(wizard); });
            });
        else
            ADD_FAILURE() << "the progress control is no progress bar";
        test_driver::Click(wizard.GetDlgItem(IDC_NEXT));
        QObject::disconnect(watch);
        out.pageAfterUpgrade = wizard.Page();
        out.runEndedByUpgrade = !wizard.IsModalRunning();
        if (out.pageAfterUpgrade != 4 || out.runEndedByUpgrade)
            return;

        // Page 4 paints its lines when the window next repaints.
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        auto painted = [&] {
            for (const auto& line : drawn)
                if (line.rfind("FIRMWARE: ", 0) == 0)
                    return true;
            return false;
        };
        while (!painted() && Clock::now() < deadline) {
            PumpWaitingMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        out.pageFourLines = drawn;
        out.exitCaption = wizard.GetDlgItem(IDC_NEXT)->GetWindowText();
        test_driver::Click(wizard.GetDlgItem(IDC_NEXT));
        out.exitEndedTheRun = !wizard.IsModalRunning();
    });
    SetTextObserver({});
    out.boxes = recorder.boxes;
    return out;
}

std::vector<std::string> Requests(const SimulatedDevice& sim, const std::string& address, std::string_view event)
{
    std::vector<std::string> requests;
    for (const auto& e : sim.Events(event, {{"dev", address}})) {
        const std::string kind = e.Field("kind");
        if (kind.empty())
            continue;
        const std::string block = e.Field("block");
        requests.push_back(block.empty() ? kind : kind + ":" + block);
    }
    return requests;
}

std::vector<Repeat> Runs(const std::vector<std::string>& requests)
{
    std::vector<Repeat> runs;
    for (const auto& r : requests) {
        if (!runs.empty() && runs.back().request == r)
            ++runs.back().times;
        else
            runs.push_back({r, 1});
    }
    return runs;
}

std::vector<std::string> Exchanges(const std::vector<std::string>& requests)
{
    std::vector<std::string> exchanges;
    for (const auto& run : Runs(requests))
        exchanges.push_back(run.request);
    return exchanges;
}

std::ostream& operator<<(std::ostream& out, const Repeat& run)
{
    return out << run.request << "x" << run.times;
}

std::vector<int> ExpectedProgress(int blocks)
{
    std::vector<int> values;
    for (int done = 1; done <= blocks; ++done) {
        const int value = static_cast<int>(static_cast<long long>(done) * 100 / blocks);
        if (value > 0 && (values.empty() || values.back() != value))
            values.push_back(value);
    }
    return values;
}

void ExpectUpgraded(const WizardOutcome& out, const SimulatedDevice& sim, const std::string& address,
                    const FirmwareFile& firmware, const std::string& version)
{
    ASSERT_TRUE(out.boxes.empty()) << "the upgrade ended with \"" << out.boxes[0].caption
                                   << "\": " << out.boxes[0].text;
    ASSERT_EQ(out.pageAfterUpgrade, 4);
    EXPECT_EQ(out.exitCaption, "Exit");
    EXPECT_TRUE(out.exitEndedTheRun) << "page 4's Exit ends the run";
    EXPECT_EQ(out.modalResult, IDOK);

    const auto image = sim.Image(address);
    ASSERT_TRUE(image) << "the device wrote no image";
    EXPECT_TRUE(*image == firmware.image) << "first difference: " << FirstDifference(*image, firmware.image);

    std::vector<int> moves;
    for (int v : out.progress)
        if (v > 0)
            moves.push_back(v);
    EXPECT_EQ(moves, ExpectedProgress(firmware.blocks)) << "the bar moves after every block and ends at 100";

    const std::vector<std::string> want{"VELD MAC: " + MacText(KnownRecord(address, 0, 0)), "VELD IP: " + address,
                                        "FIRMWARE: " + version};
    ASSERT_GE(out.pageFourLines.size(), 3u) << "page 4 drew no lines";
    EXPECT_EQ(std::vector<std::string>(out.pageFourLines.end() - 3, out.pageFourLines.end()), want);
}

void ExpectEndedWith(const WizardOutcome& out, std::string_view message)
{
    EXPECT_TRUE(out.runEndedByUpgrade) << "the program goes on after the error";
    EXPECT_EQ(out.modalResult, IDCANCEL);
    EXPECT_EQ(out.pageAfterUpgrade, 3) << "never page 4";
    EXPECT_TRUE(out.pageFourLines.empty());
    ASSERT_EQ(out.boxes.size(), 1u) << "exactly one message box";
    EXPECT_EQ(out.boxes[0].text, message);
    EXPECT_EQ(out.boxes[0].caption, "Error");
    EXPECT_EQ(out.boxes[0].owner, out.wizardWindow);
}

namespace {
std::string Hex(const Bytes& bytes, std::size_t from, std::size_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = from; i < from + count && i < bytes.size(); ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}
} // namespace

std::string FirstDifference(const Bytes& got, const Bytes& want)
{
    constexpr std::size_t kBlock = 66;
    for (std::size_t at = 0; at < std::max(got.size(), want.size()); at += kBlock) {
        const std::string g = Hex(got, at, kBlock), w = Hex(want, at, kBlock);
        if (g != w)
            return "block " + std::to_string(at / kBlock) + ": got " + (g.empty() ? "nothing" : g.substr(0, 12)) +
                   "..., want " + (w.empty() ? "nothing" : w.substr(0, 12)) + "... (" +
                   std::to_string(got.size() / kBlock) + " blocks, want " + std::to_string(want.size() / kBlock) + ")";
    }
    return "none";
}

} // namespace upgrade_test
