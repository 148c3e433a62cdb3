#pragma once
// The application: starts the socket service and runs the wizard once.

#include "WinApp.h"

class CVIDudezozApp : public CWinApp {
public:
    bool InitInstance() override;
};
