#pragma once
// The controls a dialog template can hold. The dialog creates and owns them;
// callers reach them through CDialog::GetDlgItem.

#include "Window.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CButton : public CWnd {};

class CEdit : public CWnd {};

class CStatic : public CWnd {};

// Positions run from 0 to 100.
class CProgressCtrl : public CWnd {
public:
    void SetPos(int position);
    int GetPos() const;
};

// Report-style list view. Keeps item texts sorted ascending when the control
// was made with ControlStyle::SortAscending, and one selected row at most.
class CListCtrl : public CWnd {
public:
    explicit CListCtrl(bool sorted) : sorted_(sorted) {}

    enum ExtendedStyle : std::uint32_t { GridLines = 1, FullRowSelect = 2, FlatScrollBars = 4 };
    enum ColumnFormat { Left, Right, Center };

    void SetExtendedStyle(std::uint32_t styles);
    int InsertColumn(int column, std::string_view heading, ColumnFormat format, int width);
    int GetColumnCount() const;
    std::string GetColumnHeading(int column) const;
    int GetColumnWidth(int column) const;

    // Returns the index the item ended up at (sorted controls choose it).
    int InsertItem(int index, std::string_view text);
    bool SetItemText(int item, int subItem, std::string_view text);
    std::string GetItemText(int item, int subItem) const;
    bool SetItemData(int item, std::uintptr_t data);
    std::uintptr_t GetItemData(int item) const;
    int GetItemCount() const;
    bool DeleteAllItems();

    // The first selected item after `start` (-1 searches from the beginning);
    // -1 when none.
    int GetNextSelectedItem(int start = -1) const;
    bool SetItemSelected(int item, bool selected);

private:
    bool sorted_;
};
