#pragma once
// The Qt window behind a CDialog: its frame, its client area and the
// translation of Qt's events into the dialog's messages.

#include <QDialog>

class CDialog;

class ClientWidget : public QWidget {
public:
    ClientWidget(CDialog* dialog, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    CDialog* dialog_;
};

class DialogWidget : public QDialog {
public:
    DialogWidget(CDialog* dialog, QWidget* parent, int border);
    ClientWidget* Client() const { return client_; }
    int Border() const { return border_; }
    void ShowSystemMenu(const QPoint& globalPos);
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    CDialog* dialog_;
    ClientWidget* client_;
    int border_;
};
