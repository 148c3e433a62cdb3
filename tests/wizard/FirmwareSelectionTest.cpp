// Page 2: the path edit, the chooser, and Next running the real loader.

#include "CVERezedodEri.h"
#include "ResourceIds.h"

#include "FirmwareTestSupport.h"
#include "MessageBoxRecorder.h"
#include "ModalScript.h"

#include "FileDialog.h"
#include "TestDriver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <unistd.h>

namespace {
// Discovery finds one device and the upgrade is left out; the load is real.
class FileWizard : public CVERezedodEri {
public:
    int upgrades = 0;
    void RunDiscovery() override
    {
        FreeDeviceList();
        auto record = std::make_unique<DeviceInfoRecord>();
        std::memcpy(record->bytes, "JTC", 3);
        Devices().push_back(std::move(record));
    }
    bool RunUpgrade() override
    {
        ++upgrades;
        return false;
    }
    void ToPageTwo()
    {
        StepPage(Direction::Next);
        StepPage(Direction::Next);
        ASSERT_EQ(Page(), 2);
    }
    CWnd* Edit() { return GetDlgItem(IDC_FIRMWARE_PATH); }
    bool NextEnabled() { return GetDlgItem(IDC_NEXT)->IsWindowEnabled(); }
};

class ScopedChooser {
public:
    explicit ScopedChooser(std::optional<std::string> answer)
    {
        SetFileChooserHandler([this, answer](const OpenFileRequest& r) {
            requests.push_back(r);
            return answer;
        });
    }
    ~ScopedChooser() { SetFileChooserHandler({}); }
    std::vector<OpenFileRequest> requests;
};

std::string GoodFile(int blocks)
{
    std::string text = "VELD firmware\r\n";
    for (int i = 0; i < blocks; ++i)
        text += fwtest::RecordLine(fwtest::SeededBlock(static_cast<std::uint16_t>(i), static_cast<std::uint8_t>(i))) +
                "\r\n";
    return text;
}
} // namespace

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
            EXPECT_EQ(wizard.Edit()->GetWindowText(), row.text) << "the text itself is never trimmed";
        }
    });
}

TEST(FirmwareSelection, APathWithALeadingSpaceReachesTheLoaderAsTyped)
{
    fwtest::TempDir dir;
    dir.Write(" image.jtf", GoodFile(3));
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);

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
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST(FirmwareSelection, TheChooserReplacesTheTextOrChangesNothing)
{
    FileWizard wizard;
    RunModalWith(wizard, [&] {
        wizard.ToPageTwo();
        {
            ScopedChooser cancelled(std::nullopt);
            test_driver::Type(wizard.Edit(), "typed.jtf");
            test_driver::Click(wizard.GetDlgItem(IDC_FIRMWARE_BROWSE));
            EXPECT_EQ(wizard.Edit()->GetWindowText(), "typed.jtf");
            EXPECT_TRUE(wizard.NextEnabled());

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
            ScopedChooser chosen(std::string("/srv/images/veld 2.1.jtf"));
            test_driver::Click(wizard.GetDlgItem(IDC_FIRMWARE_BROWSE));
            EXPECT_EQ(wizard.Edit()->GetWindowText(), "/srv/images/veld 2.1.jtf");
            EXPECT_TRUE(wizard.NextEnabled());
        }
        wizard.StepPage(CVERezedodEri::Direction::Back);
        wizard.StepPage(CVERezedodEri::Direction::Next);
        EXPECT_EQ(wizard.Edit()->GetWindowText(), "");
        EXPECT_FALSE(wizard.NextEnabled());
    });
}

TEST(FirmwareSelection, AFailedLoadShowsItsMessageAndStaysOnPageTwo)
{
    fwtest::TempDir dir;
    std::string badCheck = fwtest::RecordLine(fwtest::SeededBlock(1, 1));
    badCheck.back() = badCheck.back() == '0' ? '1' : '0';
    std::string badDigit = fwtest::RecordLine(fwtest::SeededBlock(2, 2));
    badDigit[40] = 'G';
    const struct {
        const char* name;
        std::string path;
        const char* message;
    } rows[] = {
        {"no such file", (dir.Path() / "missing.jtf").string(), "Cannot open firmware file."},
        {"empty file", dir.Write("empty.jtf", ""), "Invalid firmware file."},
        {"check value differs", dir.Write("crc.jtf", GoodFile(2) + badCheck + "\r\n"),
         "The firmware file you selected appears corrupted."},
        {"not a hex digit", dir.Write("digit.jtf", GoodFile(2) + badDigit + "\r\n"),
         "The firmware file you selected appears corrupted."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MessageBoxRecorder boxes;
        FileWizard wizard;
        RunModalWith(wizard, [&] {
            wizard.ToPageTwo();
            test_driver::Type(wizard.Edit(), row.path);
            test_driver::Click(wizard.GetDlgItem(IDC_NEXT));
            EXPECT_EQ(wizard.Page(), 2);
            EXPECT_EQ(wizard.Edit()->GetWindowText(), row.path);
            EXPECT_TRUE(wizard.NextEnabled());
            EXPECT_TRUE(wizard.Blocks().empty());
            EXPECT_EQ(wizard.upgrades, 0);
        });
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, row.message);
        EXPECT_EQ(boxes.boxes[0].caption, "Error");
        EXPECT_EQ(boxes.boxes[0].owner, static_cast<CWnd*>(&wizard));
    }
}
