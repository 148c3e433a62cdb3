/*
 * Builds a modal dialog from a numbered template and runs it. DoModal creates the window and its
 * controls, scaling template dialog units by the template font's base units. It then calls
 * OnInitDialog, centres the dialog over its owner, runs Qt's modal loop until EndDialog, and
 * destroys everything again. Clicks, edits, double clicks and timer ticks reach the message table
 * as Messages through Dispatch. What no handler takes falls to DefaultHandling, which maps OK,
 * Cancel and the system commands onto EndDialog, minimizing and the system menu.
 */
#include "Dialog.h"

#include "DialogTemplate.h"
#include "MessageBox.h"
#include "TestHooks.h"

#include "private/ControlWidgets.h"
#include "private/DialogWidget.h"
#include "private/FallbackFonts.h"
#include "private/QtText.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <memory>
#include <stdexcept>
#include <string>

namespace {
// Width of the frame drawn around a window without title bar.
constexpr int kModalFrameBorder = 2;

// Rounds half away from zero: MulDiv(10, 7, 4) is (70 + 2) / 4 = 18 and MulDiv(-10, 7, 4) is (-70
// - 2) / 4 = -18. The 64-bit product keeps large values from overflowing before the division.
constexpr int MulDiv(int value, int numerator, int denominator)
{
    const long long product = static_cast<long long>(value) * numerator;
    return static_cast<int>((product + (product >= 0 ? denominator / 2 : -denominator / 2)) / denominator);
}

QFont TemplateFont(const DialogTemplate& tmpl)
{
    QFont font;
    // Fallbacks for template fonts this system does not have.
    QStringList families{ToQString(tmpl.fontName)};
    families.append(FallbackFontFamilies());
    font.setFamilies(families);
    font.setPointSize(tmpl.fontPoints);
    return font;
}

// Horizontal base unit: the average width of the Latin letters, rounded the
// way dialog units have always been; vertical: the font's line height.
CSize BaseUnits(const QFont& font)
{
    const QFontMetrics metrics(font);
    const int letters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Example: 52 letters 364 pixels wide give (364 / 26 + 1) / 2 = 7; a 16-pixel line gives a
    // vertical unit of 16.
    return {(letters / 26 + 1) / 2, metrics.height()};
}

// A template's control made real: the widget on screen and the object the
// program reaches it through. Notifications go to `dialog`'s message table.
struct MadeControl {
    QWidget* widget;
    std::unique_ptr<CWnd> control;
};

MadeControl MakePushButton(const ControlTemplate& c, QWidget* client, CWnd& dialog)
{
    auto* button = new QPushButton(ToQString(c.caption), client);
    button->setAutoDefault(false);
    button->setDefault((c.style & ControlStyle::DefaultButton) != 0);
    if (c.style & ControlStyle::Flat)
        button->setStyleSheet(
            QStringLiteral("QPushButton{border:1px solid #202020;background:#ececec;color:#000;padding:0 4px}"
                           "QPushButton:pressed{background:#c8c8c8}"
                           "QPushButton:disabled{color:#8a8a8a;border-color:#8a8a8a}"
                           "QPushButton:default{border:2px solid #202020}"));
    // The lambda holds the dialog by reference. The button is the connection's context, so the
    // connection ends when the button is deleted with the dialog.
    QObject::connect(button, &QPushButton::clicked, button, [&dialog, id = c.id] {
        dialog.Dispatch({MessageKind::Command, id, Notification::Clicked});
    });
    return {button, std::make_unique<CButton>()};
}

MadeControl MakeStaticText(const ControlTemplate& c, QWidget* client)
{
    return {new QLabel(ToQString(c.caption), client), std::make_unique<CStatic>()};
}

MadeControl MakeStaticIcon(const ControlTemplate& c, QWidget* client)
{
    auto* label = new QLabel(client);
    const CIcon icon = CIcon::Load(c.resourceId);
    // A missing icon leaves the label empty rather than failing.
    if (!icon.IsNull())
        label->setPixmap(icon.Native().pixmap(32, 32));
    return {label, std::make_unique<CStatic>()};
}

MadeControl MakeEdit(const ControlTemplate& c, QWidget* client, CWnd& dialog)
{
    auto* edit = new QLineEdit(ToQString(c.caption), client);
    edit->setFrame((c.style & ControlStyle::Border) != 0);
    // textChanged fires for text set by the program as well as typed text, so both produce a
    // Change notification.
    QObject::connect(edit, &QLineEdit::textChanged, edit, [&dialog, id = c.id] {
        dialog.Dispatch({MessageKind::Command, id, Notification::Change});
    });
    return {edit, std::make_unique<CEdit>()};
}

MadeControl MakeListView(const ControlTemplate& c, QWidget* client, CWnd& dialog)
{
    auto* list = new ListViewWidget(client);
    list->horizontalHeader()->setSectionsClickable(!(c.style & ControlStyle::HeaderNotClickable));
    if (c.style & ControlStyle::SingleSelection)
        list->setSelectionMode(QAbstractItemView::SingleSelection);
    if (!(c.style & ControlStyle::Border))
        list->setFrameShape(QFrame::NoFrame);
    list->onDoubleClick = [&dialog, id = c.id] {
        dialog.Dispatch({MessageKind::Notify, id, Notification::DoubleClick});
    };
    return {list, std::make_unique<CListCtrl>((c.style & ControlStyle::SortAscending) != 0)};
}

MadeControl MakeProgressBar(QWidget* client)
{
    auto* bar = new QProgressBar(client);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    return {bar, std::make_unique<CProgressCtrl>()};
}

MadeControl MakeControl(const ControlTemplate& c, QWidget* client, CWnd& dialog)
{
    switch (c.kind) {
    case ControlKind::PushButton: return MakePushButton(c, client, dialog);
    case ControlKind::StaticText: return MakeStaticText(c, client);
    case ControlKind::StaticIcon: return MakeStaticIcon(c, client);
    case ControlKind::Edit: return MakeEdit(c, client, dialog);
    case ControlKind::ListView: return MakeListView(c, client, dialog);
    case ControlKind::ProgressBar: return MakeProgressBar(client);
    }
    // Reached only for a kind value outside the enumeration; the message names the control id.
    throw std::invalid_argument("control " + std::to_string(c.id) + " is of no known kind");
}
} // namespace

CDialog::CDialog(int templateId, CWnd* owner) : templateId_(templateId), owner_(owner)
{
    const DialogTemplate* tmpl = FindDialogTemplate(templateId);
    // The system menu is built from the template at construction, before any window exists. A
    // missing template gives no menu, and CreateFromTemplate throws later.
    hasSystemMenu_ = tmpl && tmpl->systemMenu == SystemMenu::Standard;
    if (hasSystemMenu_) {
        systemMenu_.AppendItem(SC_MINIMIZE, "Mi&nimize");
        systemMenu_.AppendItem(SC_CLOSE, "&Close\tAlt+F4");
    }
}

CDialog::~CDialog()
{
    DestroyWidgets();
}

int CDialog::DoModal()
{
    ended_ = false;
    // Closing without EndDialog, for example by Escape, leaves this Cancel result.
    result_ = IDCANCEL;
    CreateFromTemplate();
    const QPoint before = dialog_->pos();
    OnInitDialog();
    // A window without owner opens where it was put, even at (0, 0).
    if (dialog_ && owner_ && dialog_->pos() == before)
        CenterOverOwner();
    // OnInitDialog may already have ended or destroyed the dialog; the modal loop is then skipped
    // and its result returned.
    if (dialog_ && !ended_) {
        running_ = true;
        test_hooks_detail::StartModalScript(*this);
        dialog_->exec();
        running_ = false;
    }
    DestroyWindow();
    return result_;
}

void CDialog::EndDialog(int result)
{
    result_ = result;
    ended_ = true;
    // Before the modal loop runs, only the result and the ended flag are recorded, and DoModal
    // then skips the loop.
    if (dialog_ && running_)
        dialog_->done(result);
}

bool CDialog::OnInitDialog()
{
    return true;
}

void CDialog::OnOK()
{
    EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

bool CDialog::DestroyWindow()
{
    const bool existed = dialog_ != nullptr;
    DestroyWidgets();
    return existed;
}

void CDialog::DestroyWidgets()
{
    // The control objects go first so none outlives the widget it points at; deleting the dialog
    // widget deletes its child widgets and timers.
    controls_.clear();
    delete dialog_;
    dialog_ = nullptr;
    widget_ = nullptr;
}

CWnd* CDialog::GetDlgItem(int id) const
{
    const auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second.get();
}

CRect CDialog::GetClientRect() const
{
    if (!dialog_)
        return {};
    // The origin is always (0, 0), and the size is the client area without the drawn border.
    return {0, 0, dialog_->Client()->width(), dialog_->Client()->height()};
}

QWidget* CDialog::PaintTarget() const
{
    return dialog_ ? dialog_->Client() : nullptr;
}

bool CDialog::IsIconic() const
{
    return dialog_ && dialog_->isMinimized();
}

void CDialog::SetIcon(const CIcon& icon, bool /*big*/)
{
    if (dialog_)
        dialog_->setWindowIcon(icon.Native());
}

CMenu* CDialog::GetSystemMenu()
{
    return &systemMenu_;
}

void CDialog::SetTimer(unsigned id, unsigned periodMs)
{
    if (!dialog_)
        return;
    // Timers are found by object name, so calling again with the same id restarts the existing
    // timer with the new period instead of adding a second one.
    const QString name = QStringLiteral("timer-%1").arg(id);
    auto* timer = dialog_->findChild<QTimer*>(name);
    if (!timer) {
        timer = new QTimer(dialog_);
        timer->setObjectName(name);
        QObject::connect(timer, &QTimer::timeout, dialog_, [this, id] {
            Dispatch({MessageKind::Timer, static_cast<int>(id)});
        });
    }
    timer->start(static_cast<int>(periodMs));
}

void CDialog::KillTimer(unsigned id)
{
    if (!dialog_)
        return;
    if (auto* timer = dialog_->findChild<QTimer*>(QStringLiteral("timer-%1").arg(id)))
        timer->stop();
}

int CDialog::MessageBox(std::string_view text, std::string_view caption)
{
    return ShowMessageBox(this, text, caption);
}

CSize CDialog::DialogUnitsToPixels(CSize du) const
{
    // With base units 7 by 16, 100 by 50 dialog units become MulDiv(100, 7, 4) = 175 by MulDiv(50,
    // 16, 8) = 100 pixels.
    return {MulDiv(du.cx, baseUnits_.cx, 4), MulDiv(du.cy, baseUnits_.cy, 8)};
}

const MessageMap* CDialog::GetMessageMap() const
{
    return BaseMessageMap();
}

const MessageMap* CDialog::BaseMessageMap()
{
    static const MessageMap map{nullptr, {}};
    return &map;
}

MessageResult CDialog::DefaultHandling(const Message& message)
{
    switch (message.kind) {
    case MessageKind::Command:
        // Only clicks of the OK and Cancel ids have a default meaning; every other command is
        // dropped with 0.
        if (message.id == IDOK && message.code == Notification::Clicked)
            OnOK();
        else if (message.id == IDCANCEL && message.code == Notification::Clicked)
            OnCancel();
        return 0;
    case MessageKind::SysCommand: {
        // The low four bits are masked off before comparing, so variants of a system command
        // compare equal.
        const unsigned command = static_cast<unsigned>(message.id) & 0xFFF0u;
        if (command == SC_CLOSE)
            return Dispatch({MessageKind::Command, IDCANCEL, Notification::Clicked});
        if (command == SC_MINIMIZE && dialog_)
            dialog_->showMinimized();
        if ((command == SC_KEYMENU || command == SC_MOUSEMENU) && dialog_ && hasSystemMenu_)
            dialog_->ShowSystemMenu();
        return 0;
    }
    default: return 0;
    }
}

void CDialog::CreateFromTemplate()
{
    // Any earlier window is destroyed first, so running the dialog again starts from fresh
    // widgets.
    DestroyWidgets();
    const DialogTemplate* tmpl = FindDialogTemplate(templateId_);
    if (!tmpl)
        throw std::runtime_error("dialog template " + std::to_string(templateId_) + " is missing");

    QWidget* ownerWindow = owner_ && owner_->Widget() ? owner_->Widget()->window() : nullptr;
    const bool framed = tmpl->frame == FrameStyle::ModalFrame;
    dialog_ = new DialogWidget(this, ownerWindow, framed ? kModalFrameBorder : 0);
    widget_ = dialog_;
    Qt::WindowFlags flags = Qt::Dialog;
    // A modal-frame template gets no system frame; DialogWidget draws its own border of
    // kModalFrameBorder pixels instead.
    if (framed)
        flags |= Qt::FramelessWindowHint;
    else if (hasSystemMenu_)
        flags |= Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    else
        flags |= Qt::WindowTitleHint;
    dialog_->setWindowFlags(flags);
    dialog_->setWindowTitle(ToQString(tmpl->title));
    dialog_->setModal(true);

    const QFont font = TemplateFont(*tmpl);
    dialog_->setFont(font);
    baseUnits_ = BaseUnits(font);

    const CSize client = DialogUnitsToPixels({tmpl->cx, tmpl->cy});
    const int border = dialog_->Border();
    // The requested size is the client area, so the window grows by the border on each side.
    dialog_->resize(client.cx + 2 * border, client.cy + 2 * border);
    const CSize offset = DialogUnitsToPixels({tmpl->x, tmpl->y});
    QPoint origin(0, 0);
    if (owner_) {
        if (auto* ownerClient = owner_->PaintTarget())
            origin = ownerClient->mapToGlobal(QPoint(0, 0));
    }
    // Template x and y are offsets from the owner's client origin on screen, or from the screen's
    // origin when there is no owner.
    dialog_->move(origin + QPoint(offset.cx, offset.cy));
    CreateControls(*tmpl, dialog_->Client());
}

void CDialog::CreateControls(const DialogTemplate& tmpl, QWidget* client)
{
    for (const ControlTemplate& c : tmpl.controls) {
        auto [widget, control] = MakeControl(c, client, *this);
        const CSize pos = DialogUnitsToPixels({c.x, c.y});
        const CSize size = DialogUnitsToPixels({c.cx, c.cy});
        widget->setGeometry(pos.cx, pos.cy, size.cx, size.cy);
        widget->setVisible((c.style & ControlStyle::Visible) != 0);
        widget->setEnabled(!(c.style & ControlStyle::Disabled));
        // Edits and lists take the focus whatever their template says.
        widget->setFocusPolicy((c.style & ControlStyle::TabStop) || c.kind == ControlKind::Edit ||
                                       c.kind == ControlKind::ListView
                                   ? Qt::StrongFocus
                                   : Qt::NoFocus);
        control->widget_ = widget;
        // A later control with the same id replaces the earlier one's entry in the map.
        controls_[c.id] = std::move(control);
    }
}

void CDialog::CenterOverOwner()
{
    QRect area;
    if (owner_ && owner_->Widget() && owner_->Widget()->window()->isVisible())
        area = owner_->Widget()->window()->frameGeometry();
    else if (QScreen* screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    // Without a visible owner or a primary screen the area is empty and the dialog stays where it
    // is.
    if (area.isEmpty())
        return;
    const QSize size = dialog_->size();
    // A 400 by 300 dialog over a 1920 by 1080 area starting at (0, 0) moves to (760, 390).
    dialog_->move(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
}
