#pragma once
// The About box, reached from the wizard's system menu.

#include "Dialog.h"

class CAboutDlg : public CDialog {
public:
    explicit CAboutDlg(CWnd* owner = nullptr);
};
