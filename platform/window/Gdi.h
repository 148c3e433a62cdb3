#pragma once
// Pictures, icons and painting.

#include "WinTypes.h"

#include <memory>
#include <string_view>

class CWnd;
class QPainter;
class QPixmap;
class QIcon;

class CIcon {
public:
    CIcon();
    ~CIcon();
    CIcon(const CIcon&);
    CIcon& operator=(const CIcon&);
    // Loads icon resource `id`; an unknown id gives a null icon.
    static CIcon Load(int id);
    bool IsNull() const;
    const QIcon& Native() const;

private:
    std::unique_ptr<QIcon> icon_;
};

class CBitmap {
public:
    CBitmap();
    ~CBitmap();
    // Loads picture resource `id`; false (and nothing loaded) when unknown.
    bool LoadBitmap(int id);
    void DeleteObject();
    bool IsNull() const;
    const QPixmap& Native() const;

private:
    std::unique_ptr<QPixmap> pixmap_;
};

enum class BkMode { Transparent, Opaque };

// Painting in a window's client area; valid only while the window handles its
// paint message.
class CPaintDC {
public:
    explicit CPaintDC(CWnd* window);
    ~CPaintDC();
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;

    // Copies width x height pixels of the picture, from (srcX, srcY), to (x, y).
    void BitBlt(int x, int y, int width, int height, const CBitmap& picture, int srcX, int srcY);
    void DrawIcon(int x, int y, const CIcon& icon);
    void SetTextColor(COLORREF color);
    void SetBkMode(BkMode mode);
    // (x, y) is the top-left corner of the text, in the default font.
    void TextOut(int x, int y, std::string_view text);

private:
    CWnd* window_;
    std::unique_ptr<QPainter> painter_;
    COLORREF textColor_ = RGB(0, 0, 0);
    BkMode bkMode_ = BkMode::Opaque;
};
