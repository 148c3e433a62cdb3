// Draws the pictures of the README: the five wizard pages, the discovery
// dialog searching and finding nothing, and the About box, each grabbed from
// an offscreen window.
//
// Discovery, the file load and the upgrade are stubbed for the pages. The
// discovery dialog is the real one, so it broadcasts: the program refuses to
// run outside a private network namespace (tests/support/netns-run).

#include "AboutDlg.h"
#include "CVERezedodEri.h"
#include "PopupDlg.h"
#include "ResourceIds.h"

#include "DeviceRecords.h"
#include "ModalScript.h"
#include "NetworkSafety.h"

#include "EventLoopHost.h"
#include "MessageBox.h"
#include "MessagePump.h"
#include "TestDriver.h"
#include "TestHooks.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// What an operator would see on a small segment: three devices in their
// application, one left in its boot loader by a broken upgrade.
const DeviceInfoRecord kFound[] = {
    MakeDeviceRecord(1, 4, {192, 168, 1, 21}, {0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x21}),
    MakeDeviceRecord(1, 4, {192, 168, 1, 22}, {0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x22}),
    MakeDeviceRecord(1, 3, {192, 168, 1, 35}, {0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x35}),
    MakeDeviceRecord(0, 0, {192, 168, 1, 40}, {0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x40}),
};
const DeviceInfoRecord kAfterUpgrade = MakeDeviceRecord(1, 5, {192, 168, 1, 21}, {0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x21});
constexpr const char* kFirmwarePath = "/home/operator/firmware/veld-1.5.jtf";
constexpr int kProgressShown = 60;

std::string gOutputDir;
int gFailures = 0;

void Save(CWnd& window, const char* name)
{
    PumpWaitingMessages();
    const QImage image = window.Widget()->grab().toImage();
    const std::string path = gOutputDir + "/" + name;
    if (image.isNull() || !image.save(QString::fromStdString(path), "PNG")) {
        std::fprintf(stderr, "screenshots: cannot write %s\n", path.c_str());
        ++gFailures;
        return;
    }
    std::printf("%s (%dx%d)\n", path.c_str(), image.width(), image.height());
}

void Fail(const char* what)
{
    std::fprintf(stderr, "screenshots: %s\n", what);
    ++gFailures;
}

// The pages with discovery, the load and the upgrade replaced; the upgrade
// stops part way so page 3 can be caught with its bar moving.
class ScreenshotWizard : public CVERezedodEri {
public:
    void RunDiscovery() override
    {
        FreeDeviceList();
        for (const auto& r : kFound)
            Devices().push_back(std::make_unique<DeviceInfoRecord>(r));
    }
    bool LoadFirmwareFile() override { return true; }
    bool RunUpgrade() override
    {
        GetDlgItemAs<CProgressCtrl>(IDC_PROGRESS)->SetPos(kProgressShown);
        Save(*this, "page-3.png");
        UpgradedDevice() = kAfterUpgrade;
        return true;
    }
    void Next() { StepPage(Direction::Next); }
};

void ShootWizard()
{
    ScreenshotWizard wizard;
    RunModalWith(wizard, [&] {
        Save(wizard, "page-0.png");
        wizard.Next();
        if (wizard.Page() != 1)
            return Fail("the wizard did not reach page 1");
        Save(wizard, "page-1.png");
        wizard.Next();
        if (wizard.Page() != 2)
            return Fail("the wizard did not reach page 2");
        test_driver::Type(wizard.GetDlgItem(IDC_FIRMWARE_PATH), kFirmwarePath);
        Save(wizard, "page-2.png");
        wizard.Next();
        if (wizard.Page() != 4)
            return Fail("the wizard did not reach page 4");
        Save(wizard, "page-4.png");
    });
}

void ShootAbout()
{
    CAboutDlg about(nullptr);
    RunModalWith(about, [&] { Save(about, "about.png"); });
}

void ShootDiscovery()
{
    CPopupDlg popup(nullptr);
    RunModalWith(popup, [&] {
        Save(popup, "discovery-searching.png");
        // Nobody answers in the namespace: the 25 ticks end in "not found".
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (popup.TickCount() < kDiscoveryTicks && Clock::now() < deadline) {
            PumpWaitingMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (popup.Background() != 1)
            return Fail("the discovery dialog never showed 'not found'");
        Save(popup, "discovery-not-found.png");
    });
}

} // namespace

int main(int argc, char** argv)
{
    // Only a private namespace may hear the dialog's broadcasts.
    if (!veldsim::CheckNetworkNamespace().isPrivate) {
        std::fprintf(stderr, "screenshots: the discovery dialog broadcasts; run this inside "
                             "tests/support/netns-run\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    EventLoopHost application(argc, argv);
    gOutputDir = argc > 1 ? argv[1] : "docs/screenshots";
    if (!QDir().mkpath(QString::fromStdString(gOutputDir))) {
        std::fprintf(stderr, "screenshots: cannot make %s\n", gOutputDir.c_str());
        return 1;
    }
    // A box would stop the run with nobody to answer it.
    SetMessageBoxHandler([](const MessageBoxRequest& request) {
        std::fprintf(stderr, "screenshots: unexpected message box: %s\n", std::string(request.text).c_str());
        ++gFailures;
        return IDOK;
    });

    ShootWizard();
    ShootDiscovery();
    ShootAbout();
    return gFailures == 0 ? 0 : 1;
}
