/*
 * Drives the wizard dialog page by page through PageWizard, which replaces discovery, the firmware
 * load and the upgrade with stubs whose results each test sets beforehand. Every test runs the
 * wizard modally with RunModalWith and moves it with StepPage or simulated clicks and keys. Take
 * captures which controls a page shows, whether Next is enabled and its caption, and
 * ExpectSnapshot compares them field by field. Further tests check the device list's sort and
 * selection, the control geometry, the text painted on page 4, the ways the run ends, and the
 * system menu with its About box. MessageBoxRecorder captures boxes so a test can count them and
 * read their text.
 */
#include "CVERezedodEri.h"
#include "ResourceIds.h"

#include "DeviceRecords.h"
#include "MessageBoxRecorder.h"
#include "ModalScript.h"
#include "TestDriver.h"
#include "TestHooks.h"
#include "WindowSeams.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds a device record with MAC 00:1B:2C:3D:4E:macLast, IP 10.0.0.ipLast and firmware
// major.minor, which defaults to 1.2.
DeviceInfoRecord MakeRecord(std::uint8_t macLast, std::uint8_t ipLast, std::uint8_t major = 1, std::uint8_t minor = 2)
{
    return MakeDeviceRecord(major, minor, {10, 0, 0, ipLast}, {0x00, 0x1B, 0x2C, 0x3D, 0x4E, macLast});
}

// One page's state: the page number, which of the seven controls are visible, and whether Next is
// enabled and what it reads.
struct Snapshot {
    int page;
    bool next, back, exit, list, edit, browse, progress;
    bool nextEnabled;
    std::string nextCaption;
};

// The page logic with discovery, the file load and the upgrade replaced.
class PageWizard : public CVERezedodEri {
public:
    // Deliberately out of MAC order (…30, …10, …20), so the list's sort shows and a row's index
    // differs from its record's index.
    std::vector<DeviceInfoRecord> devicesToFind{MakeRecord(0x30, 7), MakeRecord(0x10, 8), MakeRecord(0x20, 9)};
    bool loadSucceeds = true;
    bool upgradeSucceeds = true;
    int discoveries = 0;
    // Filled from inside RunUpgrade, the only moment page 3 is on screen.
    std::vector<Snapshot> duringUpgrade;

    Snapshot Take()
    {
        auto visible = [this](int id) { return GetDlgItem(id)->IsWindowVisible(); };
        return {Page(),
                visible(IDC_NEXT),
                visible(IDC_BACK),
                visible(IDC_EXIT),
                visible(IDC_DEVICE_LIST),
                visible(IDC_FIRMWARE_PATH),
                visible(IDC_FIRMWARE_BROWSE),
                visible(IDC_PROGRESS),
                GetDlgItem(IDC_NEXT)->IsWindowEnabled(),
                GetDlgItem(IDC_NEXT)->GetWindowText()};
    }

    // Counts discoveries and refills from `devicesToFind`. The list is freed first, so each run
    // replaces the records instead of adding to them.
    void RunDiscovery() override
    {
        ++discoveries;
        FreeDeviceList();
        for (const auto& r : devicesToFind)
            Devices().push_back(std::make_unique<DeviceInfoRecord>(r));
    }
    // Reports the configured result without touching the typed path.
    bool LoadFirmwareFile() override { return loadSucceeds; }
    bool RunUpgrade() override
    {
        duringUpgrade.push_back(Take());
        // The progress bar must start from zero when the upgrade begins.
        EXPECT_EQ(GetDlgItemAs<CProgressCtrl>(IDC_PROGRESS)->GetPos(), 0);
        return upgradeSucceeds;
    }
};

// Each field has its own check with a label, so a failure names the control that differs.
void ExpectSnapshot(const Snapshot& got, const Snapshot& want)
{
    EXPECT_EQ(got.page, want.page);
    EXPECT_EQ(got.next, want.next) << "Next visible";
    EXPECT_EQ(got.back, want.back) << "Back visible";
    EXPECT_EQ(got.exit, want.exit) << "Exit visible";
    EXPECT_EQ(got.list, want.list) << "device list visible";
    EXPECT_EQ(got.edit, want.edit) << "path edit visible";
    EXPECT_EQ(got.browse, want.browse) << "Firmware... visible";
    EXPECT_EQ(got.progress, want.progress) << "progress visible";
    EXPECT_EQ(got.nextEnabled, want.nextEnabled) << "Next enabled";
    EXPECT_EQ(got.nextCaption, want.nextCaption);
}

// The widget's geometry, in the dialog's coordinates.
QRect Geometry(CDialog& dialog, int id)
{
    return dialog.GetDlgItem(id)->Widget()->geometry();
}

} // namespace

// Page 3 never appears in the table. The Next from page 2 loads, shows page 3 while the upgrade
// runs, which duringUpgrade captures, and ends on page 4, where Next reads "Exit".
TEST(WizardPages, EachStepShowsThePageTableControls)
{
    MessageBoxRecorder boxes;
    PageWizard wizard;
    enum Action { None, Next, Back, TypePath };
    struct Row {
        const char* name;
        Action action;
        Snapshot want;
    };
    //                                           page Next   Back   Exit   List   Edit   Browse Prog   NextOn caption
    const Row rows[] = {
        {"first display", None, {0, true, false, false, false, false, false, false, true, "Next"}},
        {"page 0 Next discovers", Next, {1, true, true, true, true, false, false, false, true, "Next"}},
        {"page 1 Back", Back, {0, true, false, false, false, false, false, false, true, "Next"}},
        {"page 0 Next again", Next, {1, true, true, true, true, false, false, false, true, "Next"}},
        {"page 1 Next with a row selected", Next, {2, true, true, true, false, true, true, false, false, "Next"}},
        {"a path typed", TypePath, {2, true, true, true, false, true, true, false, true, "Next"}},
        {"page 2 Back", Back, {1, true, true, true, true, false, false, false, true, "Next"}},
        {"page 1 Next again empties the edit", Next, {2, true, true, true, false, true, true, false, false, "Next"}},
        {"typed again", TypePath, {2, true, true, true, false, true, true, false, true, "Next"}},
        {"load and upgrade succeed", Next, {4, true, false, false, false, false, false, false, true, "Exit"}},
    };

    RunModalWith(wizard, [&] {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            switch (row.action) {
            case None: break;
            case Next: wizard.StepPage(CVERezedodEri::Direction::Next); break;
            case Back: wizard.StepPage(CVERezedodEri::Direction::Back); break;
            case TypePath: test_driver::Type(wizard.GetDlgItem(IDC_FIRMWARE_PATH), "/tmp/image.jtf"); break;
            }
            ExpectSnapshot(wizard.Take(), row.want);
        }
        EXPECT_EQ(wizard.GetDlgItem(IDC_FIRMWARE_PATH)->GetWindowText(), "/tmp/image.jtf");
        ASSERT_EQ(wizard.duringUpgrade.size(), 1u);
        // While upgrading, only the progress bar is visible: every button is hidden.
        ExpectSnapshot(wizard.duringUpgrade[0], {3, false, false, false, false, false, false, true, true, "Next"});
        // Discovery runs on each step from page 0 to page 1, and there were two such steps.
        EXPECT_EQ(wizard.discoveries, 2);
        EXPECT_TRUE(wizard.IsModalRunning());

        // Page 4's "Exit" ends the run with OK.
        test_driver::Click(wizard.GetDlgItem(IDC_NEXT));
        EXPECT_FALSE(wizard.IsModalRunning());
    });
    EXPECT_TRUE(boxes.boxes.empty());
}

// A refused load keeps page 2 as it was, typed path included, and leaves Next enabled so the user
// can correct the path.
TEST(WizardPages, FailedLoadStaysOnPageTwoWithTextAndNextKept)
{
    PageWizard wizard;
    wizard.loadSucceeds = false;
    RunModalWith(wizard, [&] {
        wizard.StepPage(CVERezedodEri::Direction::Next);
        wizard.StepPage(CVERezedodEri::Direction::Next);
        test_driver::Type(wizard.GetDlgItem(IDC_FIRMWARE_PATH), "/no/such/file.jtf");
        test_driver::Click(wizard.GetDlgItem(IDC_NEXT));
        ExpectSnapshot(wizard.Take(), {2, true, true, true, false, true, true, false, true, "Next"});
        EXPECT_EQ(wizard.GetDlgItem(IDC_FIRMWARE_PATH)->GetWindowText(), "/no/such/file.jtf");
    });
}

// A failed upgrade ends the run with IDCANCEL and leaves the page at 3, where the upgrade ran.
TEST(WizardPages, FailedUpgradeClosesTheWizard)
{
    PageWizard wizard;
    wizard.upgradeSucceeds = false;
    int result = RunModalWith(wizard, [&] {
        wizard.StepPage(CVERezedodEri::Direction::Next);
        wizard.StepPage(CVERezedodEri::Direction::Next);
        test_driver::Type(wizard.GetDlgItem(IDC_FIRMWARE_PATH), "x");
        wizard.StepPage(CVERezedodEri::Direction::Next);
        EXPECT_FALSE(wizard.IsModalRunning());
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(wizard.Page(), 3);
}

// Rows are sorted by MAC text, so the record found first (…30) sits in row 2 with its firmware, IP
// and netmask in columns 1–3. After discovery, row 0 starts selected.
TEST(WizardPages, DeviceListIsSortedByMacAndTheSelectionPicksTheRecord)
{
    PageWizard wizard;
    RunModalWith(wizard, [&] {
        wizard.StepPage(CVERezedodEri::Direction::Next);
        auto* list = wizard.GetDlgItemAs<CListCtrl>(IDC_DEVICE_LIST);
        ASSERT_EQ(list->GetItemCount(), 3);
        EXPECT_EQ(list->GetItemText(0, 0), "00:1B:2C:3D:4E:10");
        EXPECT_EQ(list->GetItemText(1, 0), "00:1B:2C:3D:4E:20");
        EXPECT_EQ(list->GetItemText(2, 0), "00:1B:2C:3D:4E:30");
        EXPECT_EQ(list->GetItemText(2, 1), "1.2");
        EXPECT_EQ(list->GetItemText(2, 2), "10.0.0.7");
        EXPECT_EQ(list->GetItemText(2, 3), "255.255.255.0");
        EXPECT_EQ(list->GetNextSelectedItem(-1), 0);

        const std::vector<std::pair<std::string, int>> columns{
            {"VELD MAC Address", 150}, {"Firmware", 60}, {"IP Address", 130}, {"Netmask", 130}};
        ASSERT_EQ(list->GetColumnCount(), 4);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(list->GetColumnHeading(i), columns[i].first);
            EXPECT_EQ(list->GetColumnWidth(i), columns[i].second);
        }

        // The third row, inserted first, is the record found first.
        list->SetItemSelected(1, true);
        // Row 1 shows …20, which is devicesToFind[2]. The selection therefore resolves to
        // Devices()[2]: a row maps back to its record, not to the record at the row's index.
        wizard.StepPage(CVERezedodEri::Direction::Next);
        ASSERT_NE(wizard.SelectedDevice(), nullptr);
        EXPECT_EQ(MacText(*wizard.SelectedDevice()), "00:1B:2C:3D:4E:20");
        EXPECT_EQ(wizard.SelectedDevice(), wizard.Devices()[2].get());
    });
}

// A double-click at item -1 (empty space) still advances, using the row already selected: row 2,
// MAC …30.
TEST(WizardPages, DoubleClickOnEmptyListSpaceAdvancesWithTheSelectedRow)
{
    PageWizard wizard;
    RunModalWith(wizard, [&] {
        wizard.StepPage(CVERezedodEri::Direction::Next);
        auto* list = wizard.GetDlgItemAs<CListCtrl>(IDC_DEVICE_LIST);
        list->SetItemSelected(2, true);
        test_driver::DoubleClick(list, -1);
        EXPECT_EQ(wizard.Page(), 2);
        ASSERT_NE(wizard.SelectedDevice(), nullptr);
        EXPECT_EQ(MacText(*wizard.SelectedDevice()), "00:1B:2C:3D:4E:30");
    });
}

TEST(WizardPages, NextWithoutSelectionAsksForADevice)
{
    MessageBoxRecorder boxes;
    PageWizard wizard;
    RunModalWith(wizard, [&] {
        wizard.StepPage(CVERezedodEri::Direction::Next);
        // Clears the only row selected after discovery, so Next finds no selection.
        wizard.GetDlgItemAs<CListCtrl>(IDC_DEVICE_LIST)->SetItemSelected(0, false);
        test_driver::Click(wizard.GetDlgItem(IDC_NEXT));
        EXPECT_EQ(wizard.Page(), 1);
        EXPECT_EQ(wizard.SelectedDevice(), nullptr);
        EXPECT_TRUE(wizard.GetDlgItem(IDC_DEVICE_LIST)->IsWindowVisible());
    });
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Please select the device.");
    EXPECT_EQ(boxes.boxes[0].caption, "Error");
    EXPECT_EQ(boxes.boxes[0].owner, &wizard);
}

// The selection must not point into a list that a new discovery freed.
TEST(WizardPages, RediscoveryDropsTheSelectedDevice)
{
    PageWizard wizard;
    RunModalWith(wizard, [&] {
        wizard.StepPage(CVERezedodEri::Direction::Next);
        wizard.StepPage(CVERezedodEri::Direction::Next);
        ASSERT_NE(wizard.SelectedDevice(), nullptr);
        wizard.StepPage(CVERezedodEri::Direction::Back);
        wizard.StepPage(CVERezedodEri::Direction::Back);
        wizard.StepPage(CVERezedodEri::Direction::Next);
        EXPECT_EQ(wizard.SelectedDevice(), nullptr);
    });
    // After the run ends, both the selection and the device list are empty.
    EXPECT_EQ(wizard.SelectedDevice(), nullptr);
    EXPECT_TRUE(wizard.Devices().empty()) << "closing the window frees the device list";
}

// Buttons are equal in size and packed from the right edge (590) with 10 px gaps, their bottoms at
// 390. The path edit and the Firmware button share the row at y=200. For example, with an 80 px
// button the edit spans 130–500 and the button 510–590. The progress bar takes the same spot,
// since the two are never shown on the same page.
TEST(WizardLayout, ControlsSitWhereTheLayoutPutsThem)
{
    PageWizard wizard;
    RunModalWith(wizard, [&] {
        EXPECT_EQ(wizard.Widget()->size(), QSize(600, 400));
        const QRect next = Geometry(wizard, IDC_NEXT);
        const QRect back = Geometry(wizard, IDC_BACK);
        const QRect exit = Geometry(wizard, IDC_EXIT);
        EXPECT_EQ(next.size(), exit.size());
        EXPECT_EQ(back.size(), exit.size());
        // Right edges exclusive: x + width.
        EXPECT_EQ(next.x() + next.width(), 590);
        EXPECT_EQ(back.x() + back.width() + 10, next.x());
        EXPECT_EQ(exit.x() + exit.width() + 10, back.x());
        for (const QRect& r : {next, back, exit})
            EXPECT_EQ(r.y() + r.height(), 390);

        EXPECT_EQ(Geometry(wizard, IDC_DEVICE_LIST), QRect(130, 90, 445, 210));
        const QRect browse = Geometry(wizard, IDC_FIRMWARE_BROWSE);
        EXPECT_EQ(browse.x() + browse.width(), 590);
        EXPECT_EQ(browse.y(), 200);
        EXPECT_EQ(Geometry(wizard, IDC_FIRMWARE_PATH), QRect(130, 200, 450 - browse.width(), browse.height()));
        const QRect progress = Geometry(wizard, IDC_PROGRESS);
        EXPECT_EQ(progress.topLeft(), QPoint(130, 200));
        EXPECT_EQ(progress.width(), 440);
        EXPECT_EQ(wizard.GetWindowText(), "VELX upgrade wizard");
    });
}

TEST(WizardPaint, PageFourDrawsTheUpgradedDeviceInItsColour)
{
    PageWizard wizard;
    // Discovery saw 1.2 at .7; the device came back with 2.5 at .99.
    const DeviceInfoRecord after = MakeRecord(0x42, 99, 2, 5);
    std::vector<DrawnText> drawn;
    const ScopedTextObserver observer([&](const DrawnText& t) { drawn.push_back(t); });
    RunModalWith(wizard, [&] {
        wizard.StepPage(CVERezedodEri::Direction::Next);
        wizard.StepPage(CVERezedodEri::Direction::Next);
        test_driver::Type(wizard.GetDlgItem(IDC_FIRMWARE_PATH), "x");
        // Set before the last step, so page 4 must draw the upgraded device's values, not those of
        // the record selected on page 1.
        wizard.UpgradedDevice() = after;
        // Drops text drawn on earlier pages, so only page 4's three lines are counted.
        drawn.clear();
        wizard.StepPage(CVERezedodEri::Direction::Next);
        ASSERT_EQ(wizard.Page(), 4);
        const QImage image = wizard.PaintTarget()->grab().toImage();

        ASSERT_EQ(drawn.size(), 3u);
        const struct {
            int y;
            const char* text;
        } lines[] = {{160, "VELD MAC: 00:1B:2C:3D:4E:42"}, {200, "VELD IP: 10.0.0.99"}, {240, "FIRMWARE: 2.5"}};
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(lines[i].text);
            EXPECT_EQ(drawn[i].x, 220);
            EXPECT_EQ(drawn[i].y, lines[i].y);
            EXPECT_EQ(drawn[i].text, lines[i].text);
            EXPECT_EQ(drawn[i].color, RGB(68, 174, 193));
            EXPECT_TRUE(drawn[i].transparent);
            // Counts pixels of the exact line colour in an 18 px band from the line's y, across x
            // 220–519. More than 20 shows the text really reached the image.
            int inColour = 0;
            for (int y = lines[i].y; y < lines[i].y + 18; ++y)
                for (int x = 220; x < 520; ++x)
                    inColour += image.pixelColor(x, y) == QColor(68, 174, 193);
            EXPECT_GT(inColour, 20) << "text pixels in the line's band";
        }
    });
}

// Escape, a close by the window manager, and the Exit button on page 1 all end the run with
// IDCANCEL.
TEST(WizardWindow, EscapeAndExitEndTheRun)
{
    {
        PageWizard wizard;
        EXPECT_EQ(RunModalWith(wizard, [&] { test_driver::Press(wizard, test_driver::Key::Escape); }), IDCANCEL);
    }
    {
        PageWizard wizard;
        EXPECT_EQ(RunModalWith(wizard, [&] { test_driver::CloseByWindowManager(wizard); }), IDCANCEL);
    }
    {
        PageWizard wizard;
        int result = RunModalWith(wizard, [&] {
            wizard.StepPage(CVERezedodEri::Direction::Next);
            test_driver::Click(wizard.GetDlgItem(IDC_EXIT));
            EXPECT_FALSE(wizard.IsModalRunning());
        });
        EXPECT_EQ(result, IDCANCEL);
    }
}

// The platform centres a window whose set-up left its corner alone over its
// owner; the wizard has none and stays where it put itself.
TEST(WizardWindow, OpensAtTheScreenCornerWithItsAboutBoxCentredOverIt)
{
    PageWizard wizard;
    QRect wizardFrame, about, aboutFrame;
    RunModalWith(wizard, [&] {
        wizardFrame = wizard.Widget()->frameGeometry();
        // The wizard's outer rectangle starts at the screen corner and is 600×400.
        EXPECT_EQ(wizard.GetWindowRect(), (CRect{0, 0, 600, 400}));
        // Handles the next modal dialog opened: it records the About box's inner and outer
        // geometry, then closes it.
        OnNextModal([&](CDialog& box) {
            about = box.Widget()->geometry();
            aboutFrame = box.Widget()->frameGeometry();
            box.EndDialog(IDOK);
        });
        test_driver::ChooseSystemMenuItem(wizard, IDM_ABOUTBOX);
    });
    EXPECT_EQ(wizardFrame.topLeft(), QPoint(0, 0));
    ASSERT_FALSE(about.isEmpty());
    // Centred by its inner size, so off by at most its frame's width.
    const int frame = aboutFrame.width() - about.width();
    EXPECT_LE(std::abs(aboutFrame.center().x() - wizardFrame.center().x()), frame) << "the About box is centred";
    EXPECT_LE(std::abs(aboutFrame.center().y() - wizardFrame.center().y()), frame);
}

// The last two system-menu entries are a separator and the About item. Right-click and Alt+Space
// both open the same four-item menu.
TEST(WizardWindow, SystemMenuOffersTheAboutBox)
{
    PageWizard wizard;
    std::string aboutTitle;
    RunModalWith(wizard, [&] {
        const auto& items = wizard.GetSystemMenu()->Items();
        ASSERT_GE(items.size(), 2u);
        EXPECT_TRUE(items[items.size() - 2].separator);
        EXPECT_EQ(items.back().id, IDM_ABOUTBOX);
        EXPECT_EQ(items.back().text, "关于 VIDudezoz(&A)...");
        const std::vector<std::string> shown{"Mi&nimize", "&Close\tAlt+F4", "-", "关于 VIDudezoz(&A)..."};
        for (const auto gesture : {test_driver::MenuGesture::RightClick, test_driver::MenuGesture::AltSpace})
            EXPECT_EQ(test_driver::OpenSystemMenu(wizard, gesture), shown);

        OnNextModal([&](CDialog& about) {
            aboutTitle = about.GetWindowText();
            EXPECT_EQ(about.TemplateId(), IDD_ABOUTBOX);
            test_driver::Click(about.GetDlgItem(IDOK));
        });
        test_driver::ChooseSystemMenuItem(wizard, IDM_ABOUTBOX);
        // Closing the About box returns control to the wizard, whose run is still going.
        EXPECT_TRUE(wizard.IsModalRunning()) << "the About box returns to the wizard";
    });
    EXPECT_EQ(aboutTitle, "About VIDudezoz");
}
