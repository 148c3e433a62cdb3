#pragma once
// A dialog built from a template in the resources and run modally.

#include "Controls.h"
#include "Gdi.h"
#include "Menu.h"
#include "Window.h"

#include <map>
#include <memory>
#include <string_view>

class DialogWidget;

class CDialog : public CWnd {
public:
    CDialog(int templateId, CWnd* owner);
    ~CDialog() override;

    // Builds the window, runs OnInitDialog, shows it and processes messages
    // until EndDialog; then DestroyWindow. Returns the EndDialog result.
    int DoModal();
    void EndDialog(int result);
    // True from the start of the modal run until EndDialog.
    bool IsModalRunning() const { return running_ && !ended_; }

    virtual bool OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    virtual bool DestroyWindow();

    CWnd* GetDlgItem(int id) const;
    template <class T> T* GetDlgItemAs(int id) const { return dynamic_cast<T*>(GetDlgItem(id)); }

    CRect GetClientRect() const override;
    QWidget* PaintTarget() const override;
    bool IsIconic() const;
    void SetIcon(const CIcon& icon, bool big);
    // Empty, and never shown, when the template gives the dialog none.
    CMenu* GetSystemMenu();

    // Timer ticks arrive as Timer messages carrying `id`.
    void SetTimer(unsigned id, unsigned periodMs);
    void KillTimer(unsigned id);

    // Modal message box owned by this window, with an OK button only.
    int MessageBox(std::string_view text, std::string_view caption);

    // Pixels of `du` dialog units, from the template's font.
    CSize DialogUnitsToPixels(CSize du) const;

    int TemplateId() const { return templateId_; }

protected:
    const MessageMap* GetMessageMap() const override;
    static const MessageMap* BaseMessageMap();
    MessageResult DefaultHandling(const Message& message) override;

private:
    void CreateFromTemplate();
    void CreateControls(const struct DialogTemplate& tmpl, QWidget* client);
    void CenterOverOwner();
    void DestroyWidgets();

    int templateId_;
    CWnd* owner_;
    DialogWidget* dialog_ = nullptr;
    CSize baseUnits_{};
    std::map<int, std::unique_ptr<CWnd>> controls_;
    CMenu systemMenu_;
    bool hasSystemMenu_ = true;
    bool running_ = false;
    bool ended_ = false;
    int result_ = IDCANCEL;
};
