// Page 2: the path edit, the chooser, and Next running the real loader.

#include "CVERezedodEri.h"
#include "ResourceIds.h"

#include "DeviceRecords.h"
#include "FirmwareTestSupport.h"
#include "MessageBoxRecorder.h"
#include "ModalScript.h"
#include "TestFiles.h"
#include "WindowSeams.h"

#include "FileDialog.h"
#include "NamedRows.h"
#include "TestDriver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {
// Discovery finds one device and the upgrade is left out; the load is real.
class FileWizard : public CVERezedodEri {
public:
    // Counts calls to the stubbed upgrade. The file load is real, so 1 means the loader accepted
    // the file and the wizard moved on to the upgrade step, and 0 means it stopped on page 2.
    int upgrades = 0;
    // Frees any list left by an earlier run before pushing, so each discovery leaves exactly one
    // record and a Back-then-Next cycle cannot pile up duplicates.
    void RunDiscovery() override
    {
        FreeDeviceList();
        Devices().push_back(
            std::make_unique<DeviceInfoRecord>(MakeDeviceRecord(1, 0, {10, 0, 0, 7}, {2, 0, 10, 0, 0, 7})));
    }
    // Only the call is counted. The false result is what a failed upgrade returns, and no test in
    // this file looks past that point.
    bool RunUpgrade() override
    {
        ++upgrades;
        return false;
    }
    // The first Next runs discovery (page 0 to 1), and the second needs a selected device row
    // (page 1 to 2). An ASSERT inside a void helper only leaves the helper, so a test calling it
    // goes on after a failed step.
    void ToPageTwo()
    {
        StepPage(Direction::Next);
        StepPage(Direction::Next);
        ASSERT_EQ(Page(), 2);
    }
    CWnd* Edit() { return GetDlgItem(IDC_FIRMWARE_PATH); }
    bool NextEnabled() { return GetDlgItem(IDC_NEXT)->IsWindowEnabled(); }
};

// The chooser answers `answer` and keeps what it was asked.
class ScriptedChooser {
public:
    // The chooser hook lives exactly as long as this object. `requests` is declared before
    // `installed_`, so it is built before the hook that appends to it and is destroyed after that
    // hook is removed. An empty `answer` plays a cancelled dialog.
    explicit ScriptedChooser(std::optional<std::string> answer)
        : installed_([this, answer](const OpenFileRequest& r) {
              requests.push_back(r);
              return answer;
          })
    {
    }
    std::vector<OpenFileRequest> requests;

private:
    ScopedFileChooser installed_;
};

// Writes a header line and then `blocks` record lines, each ending in CRLF. Block i is numbered
// and seeded with i, so GoodFile(3) holds blocks 0, 1 and 2, and the seed byte wraps past 255.
std::string GoodFile(int blocks)
{
    std::string text = "VELD firmware\r\n";
    for (int i = 0; i < blocks; ++i)
        text += fwtest::RecordLine(fwtest::SeededBlock(static_cast<std::uint16_t>(i), static_cast<std::uint8_t>(i))) +
                "\r\n";
    return text;
}
} // namespace

// Only whitespace (space, tab, CR, LF, VT, FF) or an empty string keeps Next off. One visible
// character anywhere, including a non-ASCII one, turns it on.
TEST(FirmwareSelection, NextIsEnabledExactlyWhileTheTextHoldsANonBlank)
{
    FileWizard wizard;
    RunModalWith(wizard, [&] {
        wizard.ToPageTwo();
        const struct {
            const char* text;
            bool enabled;
        } rows[] = {
            {"   ", false},      {"\t \t", false}, {" \t x", true},    {" \t ", false},
            {"\r\n\v\f", false}, {"", false},      {"固件.jtf", true}, {"  a  ", true},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.text);
            test_driver::Type(wizard.Edit(), row.text);
            EXPECT_EQ(wizard.NextEnabled(), row.enabled);
            // The edit must hold exactly what was typed: the blank check only decides the button
            // state.
            EXPECT_EQ(wizard.Edit()->GetWindowText(), row.text) << "the text itself is never trimmed";
        }
    });
}

// The file name itself begins with a space, so a loader that trimmed the typed text would look for
// a different file and fail.
TEST(FirmwareSelection, APathWithALeadingSpaceReachesTheLoaderAsTyped)
{
    const TempFolder dir;
    dir.Write(" image.jtf", GoodFile(3));
    // Makes the relative name typed below resolve inside `dir` for the length of the test.
    const ScopedWorkingDirectory inside(dir.Path());

    MessageBoxRecorder boxes;
    FileWizard wizard;
    RunModalWith(wizard, [&] {
        wizard.ToPageTwo();
        test_driver::Type(wizard.Edit(), " image.jtf");
        EXPECT_TRUE(wizard.NextEnabled());
        test_driver::Click(wizard.GetDlgItem(IDC_NEXT));
        EXPECT_EQ(wizard.upgrades, 1) << "the file with the space in its name was loaded";
        EXPECT_EQ(wizard.Blocks().size(), 3u);
    });
    // A successful load raises no message box.
    EXPECT_TRUE(boxes.boxes.empty());
}

// Cancelling the chooser keeps the typed text, while choosing a file replaces it. Each
// ScriptedChooser block removes its hook on leaving, so the two clicks see different answers.
TEST(FirmwareSelection, TheChooserReplacesTheTextOrChangesNothing)
{
    FileWizard wizard;
    RunModalWith(wizard, [&] {
        wizard.ToPageTwo();
        {
            ScriptedChooser cancelled(std::nullopt);
            test_driver::Type(wizard.Edit(), "typed.jtf");
            test_driver::Click(wizard.GetDlgItem(IDC_FIRMWARE_BROWSE));
            EXPECT_EQ(wizard.Edit()->GetWindowText(), "typed.jtf");
            EXPECT_TRUE(wizard.NextEnabled());

            // The single recorded request shows the options the wizard passes: owned by the
            // wizard, filtered to *.jtf, the file must exist, and read-only is hidden.
            ASSERT_EQ(cancelled.requests.size(), 1u);
            const OpenFileRequest& r = cancelled.requests[0];
            EXPECT_EQ(r.owner, static_cast<CWnd*>(&wizard));
            EXPECT_EQ(r.initialName, "*.jtf");
            EXPECT_EQ(r.defaultExtension, "VELD");
            EXPECT_EQ(r.fileTypes, std::vector<std::string>{"*.jtf"});
            EXPECT_TRUE(r.fileMustExist);
            EXPECT_TRUE(r.hideReadOnly);
        }
        {
            ScriptedChooser chosen(std::string("/srv/images/veld 2.1.jtf"));
            test_driver::Click(wizard.GetDlgItem(IDC_FIRMWARE_BROWSE));
            EXPECT_EQ(wizard.Edit()->GetWindowText(), "/srv/images/veld 2.1.jtf");
            EXPECT_TRUE(wizard.NextEnabled());
        }
        // Leaving page 2 and coming back empties the edit, even after a chooser pick, and turns
        // Next off again.
        wizard.StepPage(CVERezedodEri::Direction::Back);
        wizard.StepPage(CVERezedodEri::Direction::Next);
        EXPECT_EQ(wizard.Edit()->GetWindowText(), "");
        EXPECT_FALSE(wizard.NextEnabled());
    });
}

namespace {

// A file the loader refuses, made in `dir`, and the message the operator reads.
struct FailedLoad {
    // `name` labels the test instance. `file` builds the refused file in the given folder and
    // returns its path, or an empty string when it cannot be made. `message` is the box text
    // expected.
    std::string name;
    std::function<std::string(const TempFolder& dir)> file;
    const char* message;
};

// GoogleTest finds this overload by argument lookup when it prints a parameter. Printing the name
// alone avoids the std::function member, which has no printer.
void PrintTo(const FailedLoad& row, std::ostream* os)
{
    *os << row.name;
}

// The record line of block `number`, its data drawn from the number.
std::string LineOf(std::uint16_t number)
{
    return fwtest::RecordLine(fwtest::SeededBlock(number, static_cast<std::uint8_t>(number)));
}

// One row per way the load can fail. Every row except no_such_file writes a real file, and two of
// them append a bad third record after two good blocks.
const FailedLoad kFailedLoads[] = {
    {"no_such_file", [](const TempFolder& dir) { return (dir.Path() / "missing.jtf").string(); },
     "Cannot open firmware file."},
    {"empty_file", [](const TempFolder& dir) { return dir.Write("empty.jtf", ""); }, "Invalid firmware file."},
    {"check_value_differs",
     [](const TempFolder& dir) {
         // Flips the last character of block 1's line: '0' becomes '1' and anything else becomes
         // '0', so the character always differs from the good one.
         std::string line = LineOf(1);
         line.back() = line.back() == '0' ? '1' : '0';
         return dir.Write("crc.jtf", GoodFile(2) + line + "\r\n");
     },
     "The firmware file you selected appears corrupted."},
    {"not_a_hex_digit",
     [](const TempFolder& dir) {
         std::string line = LineOf(2);
         // Puts a non-hex letter at character 40 of block 2's line.
         line[40] = 'G';
         return dir.Write("digit.jtf", GoodFile(2) + line + "\r\n");
     },
     "The firmware file you selected appears corrupted."},
    // Longer than the loader can count: refused before it reads a byte.
    {"too_large_to_read",
     [](const TempFolder& dir) {
         const std::string path = dir.Write("huge.jtf", "");
         std::error_code error;
         // Grows the empty file to 2^31 bytes (2 GiB) without writing data. If the filesystem
         // refuses, the empty path returned makes the test skip instead of failing.
         std::filesystem::resize_file(path, std::uintmax_t{1} << 31, error);
         return error ? std::string() : path;
     },
     "Cannot read firmware file."},
};

class FailedLoadTest : public ::testing::TestWithParam<FailedLoad> {};

} // namespace

// Every refusal must leave the wizard exactly as it was: still on page 2, the path untouched, Next
// enabled, no blocks kept, no upgrade run, and one Error box owned by the wizard.
TEST_P(FailedLoadTest, ShowsItsMessageAndStaysOnPageTwo)
{
    const FailedLoad& row = GetParam();
    const TempFolder dir;
    const std::string path = row.file(dir);
    // An empty path only comes from the too_large_to_read row when the big file could not be made.
    if (path.empty())
        GTEST_SKIP() << "no sparse file of 2 GiB here";
    MessageBoxRecorder boxes;
    FileWizard wizard;
    RunModalWith(wizard, [&] {
        wizard.ToPageTwo();
        test_driver::Type(wizard.Edit(), path);
        test_driver::Click(wizard.GetDlgItem(IDC_NEXT));
        EXPECT_EQ(wizard.Page(), 2);
        EXPECT_EQ(wizard.Edit()->GetWindowText(), path);
        EXPECT_TRUE(wizard.NextEnabled());
        EXPECT_TRUE(wizard.Blocks().empty());
        EXPECT_EQ(wizard.upgrades, 0);
    });
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, row.message);
    EXPECT_EQ(boxes.boxes[0].caption, "Error");
    EXPECT_EQ(boxes.boxes[0].owner, static_cast<CWnd*>(&wizard));
}

// Makes one test per row of kFailedLoads, each named from its row.
INSTANTIATE_TEST_SUITE_P(FirmwareSelection, FailedLoadTest, ::testing::ValuesIn(kFailedLoads), RowName<FailedLoad>);
