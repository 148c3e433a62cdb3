#pragma once
// The Qt window behind a CDialog: its frame, its client area and the
// translation of Qt's events into the dialog's messages.

#include <QDialog>

#include <optional>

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
    // A gesture that opens the system menu goes to the dialog as the system
    // command `command`; its default handling opens the menu at `globalPos`.
    void RequestSystemMenu(const QPoint& globalPos, unsigned command);
    // Runs the menu where it was requested; returns once it closes.
    void ShowSystemMenu();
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
    std::optional<QPoint> systemMenuAt_;
};
