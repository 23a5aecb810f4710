// The strip with a message and a progress bar that floats, centred, over the
// main window while an export runs. Built once by the main window; worker
// threads reach setText and setValue only through queued calls.
#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace Ui {

// The strip's form: the message over the bar.
class DownloadProcessDlgClass {
public:
    QVBoxLayout* verticalLayout = nullptr;
    QLabel* message = nullptr;
    QProgressBar* progressBar = nullptr;

    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};

}  // namespace Ui

class DownloadProcessDlg : public QDialog {
    Q_OBJECT

public:
    // The parent is the window the strip centres itself on; without one it
    // stays where the window system puts it.
    explicit DownloadProcessDlg(QWidget* parent);
    ~DownloadProcessDlg() override;

    void setText(const QString& text);
    // 0 to 100.
    void setValue(int value);

protected:
    void showEvent(QShowEvent* event) override;

private:
    Ui::DownloadProcessDlgClass ui;
};
