/*
 * Icons, pictures and painting on top of Qt. CIcon and CBitmap each own a QIcon or QPixmap that is
 * loaded by resource id from the :/res/pictures path. CPaintDC opens a QPainter on the window's
 * PaintTarget and draws pictures, icons and text with it. Each drawing call does nothing without
 * an active painter. TextOut reports every call to the test hooks before that check, so tests see
 * text even when nothing is painted.
 */
#include "Gdi.h"

#include "TestHooks.h"
#include "Window.h"

#include "private/FallbackFonts.h"
#include "private/QtText.h"

#include <QFile>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

namespace {
// Each size found on disk is added to the icon as one of its images.
constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

QString PicturePath(int id)
{
    // For id 5 this is ":/res/pictures/5.bmp".
    return QStringLiteral(":/res/pictures/%1.bmp").arg(id);
}
QString IconPath(int id, int size)
{
    // For id 5 at size 32 this is ":/res/pictures/5-32.png".
    return QStringLiteral(":/res/pictures/%1-%2.png").arg(id).arg(size);
}

// The device context's default font: a bold face a little larger than the
// dialogs' own.
QFont DefaultDcFont()
{
    QFont font;
    font.setFamilies(FallbackFontFamilies());
    font.setPixelSize(14);
    font.setBold(true);
    return font;
}
} // namespace

CIcon::CIcon() : icon_(std::make_unique<QIcon>()) {}
CIcon::~CIcon() = default;
// A deep copy: each CIcon owns its own QIcon.
CIcon::CIcon(const CIcon& other) : icon_(std::make_unique<QIcon>(*other.icon_)) {}
CIcon& CIcon::operator=(const CIcon& other)
{
    *icon_ = *other.icon_;
    return *this;
}

CIcon CIcon::Load(int id)
{
    CIcon icon;
    for (int size : kIconSizes) {
        const QString path = IconPath(id, size);
        // Missing sizes are skipped; when none exists the icon stays null.
        if (QFile::exists(path))
            icon.icon_->addFile(path, QSize(size, size));
    }
    return icon;
}

bool CIcon::IsNull() const
{
    return icon_->isNull();
}

const QIcon& CIcon::Native() const
{
    return *icon_;
}

CBitmap::CBitmap() : pixmap_(std::make_unique<QPixmap>()) {}
CBitmap::~CBitmap() = default;

bool CBitmap::LoadBitmap(int id)
{
    return pixmap_->load(PicturePath(id));
}

void CBitmap::DeleteObject()
{
    *pixmap_ = QPixmap();
}

bool CBitmap::IsNull() const
{
    return pixmap_->isNull();
}

const QPixmap& CBitmap::Native() const
{
    return *pixmap_;
}

CPaintDC::CPaintDC(CWnd* window) : window_(window)
{
    QWidget* target = window ? window->PaintTarget() : nullptr;
    // With no window or no paint target painter_ stays empty, and every drawing call is a no-op.
    if (target)
        painter_ = std::make_unique<QPainter>(target);
    // The default font is set only once the painter has actually begun painting.
    if (painter_ && painter_->isActive())
        painter_->setFont(DefaultDcFont());
}

CPaintDC::~CPaintDC() = default;

void CPaintDC::BitBlt(int x, int y, int width, int height, const CBitmap& picture, int srcX, int srcY)
{
    if (painter_ && painter_->isActive() && !picture.IsNull())
        painter_->drawPixmap(x, y, picture.Native(), srcX, srcY, width, height);
}

void CPaintDC::DrawIcon(int x, int y, const CIcon& icon)
{
    if (painter_ && painter_->isActive() && !icon.IsNull())
        icon.Native().paint(painter_.get(), x, y, 32, 32);
}

void CPaintDC::SetTextColor(COLORREF color)
{
    textColor_ = color;
}

void CPaintDC::SetBkMode(BkMode mode)
{
    bkMode_ = mode;
}

void CPaintDC::TextOut(int x, int y, std::string_view text)
{
    // Reported before the painter check so tests capture text even off screen.
    test_hooks_detail::ReportText({window_, x, y, textColor_, bkMode_ == BkMode::Transparent, std::string(text)});
    if (!painter_ || !painter_->isActive())
        return;
    const QString q = ToQString(text);
    const QFontMetrics metrics(painter_->font());
    if (bkMode_ == BkMode::Opaque)
        painter_->fillRect(x, y, metrics.horizontalAdvance(q), metrics.height(), Qt::white);
    painter_->setPen(QColor(GetRValue(textColor_), GetGValue(textColor_), GetBValue(textColor_)));
    // drawText takes the baseline, so the ascent is added to make (x, y) the top-left corner; with
    // an ascent of 11 the baseline is y + 11.
    painter_->drawText(x, y + metrics.ascent(), q);
}
