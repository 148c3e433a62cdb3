/*
 * Puts the program's list and progress controls on top of Qt widgets. ListViewWidget is the table
 * the dialog creates for list views; it adjusts its look and mouse handling. The CProgressCtrl and
 * CListCtrl methods cast the widget_ that the dialog assigned, and when that widget is missing or
 * of another type they fall back to a neutral answer (0, -1, empty or false). Items live as
 * QTableWidgetItems, with column 0 carrying the item's text and its data.
 */
#include "Controls.h"

#include "private/ControlWidgets.h"
#include "private/QtText.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QProgressBar>

ListViewWidget::ListViewWidget(QWidget* parent) : QTableWidget(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    verticalHeader()->hide();
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setStretchLastSection(false);
    // Row height follows the font: a 13-pixel line gives 17-pixel rows.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    // Show the selection in the active colours even without focus.
    QPalette p = palette();
    p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText, p.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(p);
}

void ListViewWidget::mousePressEvent(QMouseEvent* event)
{
    // A click on empty space only takes the focus. The base handler is never reached, so the
    // current selection stays as it is.
    if (!indexAt(event->position().toPoint()).isValid()) {
        setFocus(Qt::MouseFocusReason);
        return;
    }
    QTableWidget::mousePressEvent(event);
}

void ListViewWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (indexAt(event->position().toPoint()).isValid())
        QTableWidget::mouseDoubleClickEvent(event);
    // The callback runs even when the double click hit empty space.
    if (onDoubleClick)
        onDoubleClick();
}

namespace {
// Both casts give null for a null widget or a widget of another type, and every method below
// checks for that.
QProgressBar* Bar(QWidget* w)
{
    return qobject_cast<QProgressBar*>(w);
}
ListViewWidget* List(QWidget* w)
{
    return dynamic_cast<ListViewWidget*>(w);
}
} // namespace

void CProgressCtrl::SetPos(int position)
{
    // The value is kept only within the bar's range, which the dialog sets to 0 to 100.
    if (auto* bar = Bar(widget_))
        bar->setValue(position);
}

int CProgressCtrl::GetPos() const
{
    auto* bar = Bar(widget_);
    return bar ? bar->value() : 0;
}

void CListCtrl::SetExtendedStyle(std::uint32_t styles)
{
    if (auto* list = List(widget_)) {
        // Only the GridLines and FullRowSelect bits change the view.
        list->setShowGrid((styles & GridLines) != 0);
        list->setSelectionBehavior((styles & FullRowSelect) ? QAbstractItemView::SelectRows
                                                            : QAbstractItemView::SelectItems);
    }
}

int CListCtrl::InsertColumn(int column, std::string_view heading, ColumnFormat format, int width)
{
    auto* list = List(widget_);
    if (!list || column < 0)
        return -1;
    // An index past the end appends: with 3 columns, inserting at 10 puts the column at 3, and 3
    // is returned.
    column = std::min(column, list->columnCount());
    list->insertColumn(column);
    auto* header = new QTableWidgetItem(ToQString(heading));
    const Qt::Alignment align = format == Right ? Qt::AlignRight : format == Center ? Qt::AlignHCenter : Qt::AlignLeft;
    header->setTextAlignment(align | Qt::AlignVCenter);
    list->setHorizontalHeaderItem(column, header);
    list->setColumnWidth(column, width);
    return column;
}

int CListCtrl::GetColumnCount() const
{
    auto* list = List(widget_);
    return list ? list->columnCount() : 0;
}

std::string CListCtrl::GetColumnHeading(int column) const
{
    auto* list = List(widget_);
    if (!list || !list->horizontalHeaderItem(column))
        return {};
    return FromQString(list->horizontalHeaderItem(column)->text());
}

int CListCtrl::GetColumnWidth(int column) const
{
    auto* list = List(widget_);
    return list ? list->columnWidth(column) : 0;
}

int CListCtrl::InsertItem(int index, std::string_view text)
{
    auto* list = List(widget_);
    if (!list || index < 0)
        return -1;
    const QString q = ToQString(text);
    int row = std::min(index, list->rowCount());
    if (sorted_) {
        // After every item whose text sorts before or equal to the new one.
        row = 0;
        // The scan also stops at a row without a column-0 item.
        while (row < list->rowCount() && list->item(row, 0) &&
               QString::compare(list->item(row, 0)->text(), q, Qt::CaseInsensitive) <= 0)
            ++row;
    }
    list->insertRow(row);
    list->setItem(row, 0, new QTableWidgetItem(q));
    return row;
}

bool CListCtrl::SetItemText(int item, int subItem, std::string_view text)
{
    auto* list = List(widget_);
    // Unlike GetItemText, this checks both bounds itself because it may create a cell.
    if (!list || item < 0 || item >= list->rowCount() || subItem < 0 || subItem >= list->columnCount())
        return false;
    if (auto* cell = list->item(item, subItem))
        cell->setText(ToQString(text));
    else
        list->setItem(item, subItem, new QTableWidgetItem(ToQString(text)));
    return true;
}

std::string CListCtrl::GetItemText(int item, int subItem) const
{
    auto* list = List(widget_);
    // QTableWidget::item returns null outside the table, so out-of-range indexes read as empty
    // text.
    if (!list || !list->item(item, subItem))
        return {};
    return FromQString(list->item(item, subItem)->text());
}

bool CListCtrl::SetItemData(int item, std::uintptr_t data)
{
    auto* list = List(widget_);
    // The data lives on the column-0 item under Qt::UserRole, so a row without text in column 0
    // cannot hold data.
    if (!list || !list->item(item, 0))
        return false;
    list->item(item, 0)->setData(Qt::UserRole, QVariant::fromValue<qulonglong>(data));
    return true;
}

std::uintptr_t CListCtrl::GetItemData(int item) const
{
    auto* list = List(widget_);
    // A missing row reads as 0, the same as data stored as 0.
    if (!list || !list->item(item, 0))
        return 0;
    return static_cast<std::uintptr_t>(list->item(item, 0)->data(Qt::UserRole).toULongLong());
}

int CListCtrl::GetItemCount() const
{
    auto* list = List(widget_);
    return list ? list->rowCount() : 0;
}

bool CListCtrl::DeleteAllItems()
{
    auto* list = List(widget_);
    if (!list)
        return false;
    // Removes every row but keeps the columns and their headings.
    list->setRowCount(0);
    return true;
}

int CListCtrl::GetNextSelectedItem(int start) const
{
    auto* list = List(widget_);
    if (!list || !list->selectionModel())
        return -1;
    int best = -1;
    // selectedRows lists only rows whose every column is selected. The smallest row after `start`
    // wins: with rows {4, 1, 7} selected and start 1, the answer is 4.
    for (const QModelIndex& index : list->selectionModel()->selectedRows()) {
        const int row = index.row();
        if (row > start && (best < 0 || row < best))
            best = row;
    }
    return best;
}

bool CListCtrl::SetItemSelected(int item, bool selected)
{
    auto* list = List(widget_);
    if (!list || item < 0 || item >= list->rowCount())
        return false;
    const auto flags =
        (selected ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::Deselect) | QItemSelectionModel::Rows;
    list->selectionModel()->select(list->model()->index(item, 0), flags);
    if (selected)
        list->selectionModel()->setCurrentIndex(list->model()->index(item, 0), QItemSelectionModel::NoUpdate);
    return true;
}
