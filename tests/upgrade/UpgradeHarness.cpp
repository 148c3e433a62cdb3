/*
 * Drives the real wizard inside its modal run and gathers what it showed, then judges that outcome
 * against the simulated device. RunWizard clicks through the pages as an operator would. While it
 * does, it records every message box, every line drawn into the wizard's own window and every
 * value the progress bar takes, all into one WizardOutcome. ExpectUpgraded and ExpectEndedWith
 * read only that outcome plus the device's image and log. UpgradeWizard swaps the real discovery
 * for one preset record, and QueryRecord can supply that record by asking a device directly.
 */
#include "UpgradeHarness.h"

#include "ResourceIds.h"

#include "Clock.h"
#include "DeviceRecords.h"
#include "HexDigits.h"
#include "MessageBoxRecorder.h"
#include "ModalScript.h"
#include "PumpUntil.h"
#include "Sequences.h"
#include "TestDriver.h"
#include "TestHooks.h"
#include "UdpClient.h"
#include "WindowSeams.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QProgressBar>
#include <QTimer>

#include <algorithm>
#include <iterator>

namespace upgrade_test {

// Sends one JTD per pass. It then drains replies with 100 ms waits, skipping those from other
// addresses and those RecordOf cannot read. The deadline is checked only before each send, so a
// pass that keeps receiving datagrams runs on past it.
std::optional<DeviceInfoRecord> QueryRecord(const std::string& address, std::chrono::milliseconds timeout)
{
    UdpClient client(kHostAddress);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A device that is starting its boot loader or application answers nothing yet.
    while (std::chrono::steady_clock::now() < deadline) {
        client.Send(address, kDevicePort, BytesOf("JTD"));
        // The inner loop ends once 100 ms pass with nothing received, and the next pass sends JTD
        // again.
        while (auto reply = client.Receive(std::chrono::milliseconds(100))) {
            if (reply->from != address)
                continue;
            if (auto record = RecordOf(reply->data))
                return record;
        }
    }
    return std::nullopt;
}

void UpgradeWizard::RunDiscovery()
{
    // Without a preset, the base class's search runs unchanged.
    if (!presetRecord) {
        CVERezedodEri::RunDiscovery();
        return;
    }
    FreeDeviceList();
    // The list gets its own copy, so presetRecord stays as it is for another run.
    Devices().push_back(std::make_unique<DeviceInfoRecord>(*presetRecord));
}

WizardOutcome RunWizard(UpgradeWizard& wizard, const WizardDrive& drive)
{
    WizardOutcome out;
    out.wizardWindow = &wizard;
    MessageBoxRecorder recorder;
    std::vector<std::string> drawn;
    // The observer keeps only text drawn into the wizard window itself, so lines of message boxes
    // or other windows never reach pageFourLines.
    const ScopedTextObserver observer([&](const DrawnText& text) {
        if (text.window == &wizard)
            drawn.push_back(text.text);
    });

    // Each step runs while the modal loop is active. Any ADD_FAILURE return leaves the remaining
    // outcome fields at their defaults.
    out.modalResult = RunModalWith(wizard, [&] {
        test_driver::Click(wizard.GetDlgItem(IDC_NEXT));
        if (!wizard.IsModalRunning() || wizard.Page() != 1) {
            ADD_FAILURE() << "page 0's Next did not lead to the device list (page " << wizard.Page() << ")";
            return;
        }
        auto* list = wizard.GetDlgItemAs<CListCtrl>(IDC_DEVICE_LIST);
        int row = -1;
        // Column 2 holds the address and column 1 the version. If several rows match, the last one
        // is used.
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
        // The start tick is taken before page 2's Next, so a first positive value at start+350
        // gives msToFirstProgress 350.
        const std::uint32_t start = GetTickCount();
        QMetaObject::Connection watch;
        if (bar)
            watch = QObject::connect(bar, &QProgressBar::valueChanged, bar, [&](int value) {
                out.progress.push_back(value);
                // Zeros are recorded but trigger nothing. Only the first positive value sets the
                // time and schedules duringUpgrade, so it runs at most once.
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
        // Disconnecting right after Next returns keeps later bar changes, such as on page 4, out
        // of progress.
        QObject::disconnect(watch);
        out.pageAfterUpgrade = wizard.Page();
        out.runEndedByUpgrade = !wizard.IsModalRunning();
        // When the run ended or page 4 was not reached, pageFourLines stays empty and
        // exitEndedTheRun stays false, which is what ExpectEndedWith checks.
        if (out.pageAfterUpgrade != 4 || out.runEndedByUpgrade)
            return;

        // Page 4 paints its lines when the window next repaints.
        PumpUntil(
            [&] {
                // rfind at position 0 is a prefix test. If 10 s pass without such a line, the
                // lines are taken as they are.
                return std::any_of(drawn.begin(), drawn.end(),
                                   [](const std::string& line) { return line.rfind("FIRMWARE: ", 0) == 0; });
            },
            std::chrono::seconds(10));
        // drawn holds text from every page, which is why ExpectUpgraded compares only the last
        // three lines.
        out.pageFourLines = drawn;
        out.exitCaption = wizard.GetDlgItem(IDC_NEXT)->GetWindowText();
        test_driver::Click(wizard.GetDlgItem(IDC_NEXT));
        out.exitEndedTheRun = !wizard.IsModalRunning();
    });
    // Copied after the modal run ends, so boxes that ended the run are included too.
    out.boxes = recorder.boxes;
    return out;
}

std::vector<std::string> Requests(const SimulatedDevice& sim, const std::string& address, std::string_view event)
{
    std::vector<std::string> requests;
    // Events without a kind are skipped. A block field is appended after a colon, giving
    // "JTW:0003", while a JTL stays plain.
    for (const auto& e : sim.Events(event, {{"dev", address}})) {
        const std::string kind = e.Field("kind");
        if (kind.empty())
            continue;
        const std::string block = e.Field("block");
        requests.push_back(block.empty() ? kind : kind + ":" + block);
    }
    return requests;
}

namespace {

// The bar as the operator watches it: it moves with every block until each
// whole percent has shown once, only forward, and ends full.
void ExpectProgressMoves(const std::vector<int>& values, int blocks)
{
    std::vector<int> moves;
    // Zeros are dropped. Sorted with no equal neighbours means strictly increasing, and the count
    // is capped at 100, so 40 blocks need 40 moves while 1024 blocks need exactly 100.
    std::copy_if(values.begin(), values.end(), std::back_inserter(moves), [](int v) { return v > 0; });
    ASSERT_FALSE(moves.empty()) << "the bar never moved";
    EXPECT_TRUE(std::is_sorted(moves.begin(), moves.end()) &&
                std::adjacent_find(moves.begin(), moves.end()) == moves.end())
        << "the bar only moves forward";
    EXPECT_EQ(moves.back(), 100) << "the bar ends full";
    EXPECT_EQ(moves.size(), static_cast<std::size_t>(std::min(blocks, 100))) << "the bar moves with every block";
}

} // namespace

void ExpectUpgraded(const WizardOutcome& out, const SimulatedDevice& sim, const std::string& address,
                    const FirmwareFile& firmware, const std::string& version)
{
    // FAIL returns at once, so only the first box is reported and nothing else is checked.
    if (!out.boxes.empty())
        FAIL() << "the upgrade ended with \"" << out.boxes[0].caption << "\": " << out.boxes[0].text;
    ASSERT_EQ(out.pageAfterUpgrade, 4);
    EXPECT_EQ(out.exitCaption, "Exit");
    EXPECT_TRUE(out.exitEndedTheRun) << "page 4's Exit ends the run";
    EXPECT_EQ(out.modalResult, IDOK);

    const auto image = sim.Image(address);
    ASSERT_TRUE(image) << "the device wrote no image";
    EXPECT_TRUE(*image == firmware.image) << "first difference: " << FirstDifference(*image, firmware.image);

    ExpectProgressMoves(out.progress, firmware.blocks);

    // The MAC comes from veldsim's record for the address, with version 0.0 used only to build it.
    // The firmware line uses the version the device reports after its restart.
    const std::vector<std::string> want{"VELD MAC: " + MacText(VeldsimRecord(address, 0, 0)), "VELD IP: " + address,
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

std::string FirstDifference(const Bytes& got, const Bytes& want)
{
    // Steps through both images in slices of one block, number plus data; the last slice may be
    // short. A slice past one image's end is empty and prints as "nothing". For example, got 3
    // blocks and want 4 gives "block 3: got nothing...". Twelve hex digits show the first six
    // bytes, and block counts are integer quotients.
    static constexpr std::size_t kBlock = kFirmwareBlockNumberSize + kFirmwareBlockDataSize;
    const auto hex = [](const Bytes& bytes, std::size_t at) {
        return at < bytes.size() ? BytesToHex(bytes.data() + at, std::min(kBlock, bytes.size() - at)) : std::string();
    };
    for (std::size_t at = 0; at < std::max(got.size(), want.size()); at += kBlock) {
        const std::string g = hex(got, at), w = hex(want, at);
        if (g != w)
            return "block " + std::to_string(at / kBlock) + ": got " + (g.empty() ? "nothing" : g.substr(0, 12)) +
                   "..., want " + (w.empty() ? "nothing" : w.substr(0, 12)) + "... (" +
                   std::to_string(got.size() / kBlock) + " blocks, want " + std::to_string(want.size() / kBlock) + ")";
    }
    // Reached only when both images are equal byte for byte.
    return "none";
}

} // namespace upgrade_test
