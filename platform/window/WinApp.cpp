/*
 * Keeps the application object in a file-level pointer that each constructor overwrites.
 * AfxWinMain builds the event-loop host, names the application, then calls InitInstance and enters
 * Run only when that returns true.
 */
#include "WinApp.h"

#include "EventLoopHost.h"

#include <QApplication>

namespace {
CWinApp* g_app = nullptr;
constexpr const char* kAppName = "VIDudezoz";
} // namespace

CWinApp::CWinApp()
{
    g_app = this;
}

CWinApp::~CWinApp()
{
    // Destroying an object that is no longer the registered one leaves the newer registration in
    // place.
    if (g_app == this)
        g_app = nullptr;
}

bool CWinApp::InitInstance()
{
    return false;
}

int CWinApp::Run()
{
    return QApplication::exec();
}

CWinApp* CWinApp::Instance()
{
    return g_app;
}

std::string CWinApp::AppName()
{
    return kAppName;
}

void InitCommonControls() {}

int AfxWinMain(int argc, char** argv)
{
    EventLoopHost host(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(kAppName));
    CWinApp* app = CWinApp::Instance();
    // With no application object, or when InitInstance returns false, the process exits with
    // status 0 without entering the loop.
    if (!app || !app->InitInstance())
        return 0;
    return app->Run();
}
