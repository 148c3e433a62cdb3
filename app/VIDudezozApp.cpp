/*
 * Starts the socket service at version 1.1 and runs the wizard once as a modal dialog.
 */
#include "VIDudezozApp.h"

#include "CVERezedodEri.h"
#include "ResourceIds.h"

#include "MessageBox.h"
#include "Resources.h"
#include "SocketService.h"

#include <memory>

namespace {
constexpr SocketVersion kSocketVersion{1, 1};
} // namespace

bool CVIDudezozApp::InitInstance()
{
    InitCommonControls();

    const auto granted = StartSocketService(kSocketVersion);
    // A granted version other than the one asked for also counts as failure, and the service that
    // did start is stopped first.
    if (!granted || *granted != kSocketVersion) {
        if (granted)
            StopSocketService();
        AfxMessageBox(LoadString(IDS_SOCKETS_INIT_FAILED));
        return false;
    }

    auto wizard = std::make_unique<CVERezedodEri>();
    // m_pMainWnd points at the wizard only while it runs and is cleared before the wizard is
    // destroyed.
    m_pMainWnd = wizard.get();
    wizard->DoModal();
    m_pMainWnd = nullptr;
    wizard.reset();
    return false;
}
