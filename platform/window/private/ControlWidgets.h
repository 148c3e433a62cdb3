#pragma once
// Qt widgets behind the controls, where Qt's own behaviour needs adjusting.

#include <QTableWidget>

#include <functional>

// Report-style list view: a click on empty space keeps the selection, and a
// double-click anywhere in it is reported.
class ListViewWidget : public QTableWidget {
public:
    explicit ListViewWidget(QWidget* parent);
    std::function<void()> onDoubleClick;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};
