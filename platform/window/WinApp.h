#pragma once
// The application object: one global instance, whose InitInstance runs at
// start-up. The process ends when it returns false.

#include <string>

class CWnd;

class CWinApp {
public:
    CWinApp();
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual bool InitInstance();
    // The main loop, entered only when InitInstance returns true.
    virtual int Run();

    CWnd* m_pMainWnd = nullptr;

    static CWinApp* Instance();
    // The caption of boxes shown without an owner.
    static std::string AppName();
};

// Makes the layer's controls ready for use (nothing to register here).
void InitCommonControls();

// The process entry: sets the windowing system up and runs the application
// object. Defined by the layer; the program's own main calls it.
int AfxWinMain(int argc, char** argv);
