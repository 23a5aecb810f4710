/*
 * Runs a frameless strip with a message over a progress bar. The constructor has the form class
 * build and name the widgets, and after that setText and setValue write straight into them, so the
 * strip holds no state besides what the widgets show. Each show event centres it on its parent
 * again.
 */
#include "player/widgets/downloadprocessdlg.h"

#include "player/widgets/placement.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

void Ui::DownloadProcessDlgClass::setupUi(QDialog* dialog) {
    if (dialog->objectName().isEmpty()) dialog->setObjectName(QStringLiteral("DownloadProcessDlgClass"));
    dialog->resize(707, 58);
    verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setSpacing(6);
    verticalLayout->setContentsMargins(11, 11, 11, 11);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    message = new QLabel(dialog);
    message->setObjectName(QStringLiteral("message"));
    verticalLayout->addWidget(message);
    progressBar = new QProgressBar(dialog);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setValue(0);
    progressBar->setTextVisible(false);
    verticalLayout->addWidget(progressBar);
    retranslateUi(dialog);
    // Matches slots to children by object name, so it has to come after the names above are set.
    QMetaObject::connectSlotsByName(dialog);
}

void Ui::DownloadProcessDlgClass::retranslateUi(QDialog* dialog) {
    // Source texts in UTF-8; the language text of IDS_DOWNLOADING replaces
    // the message when an export starts.
    dialog->setWindowTitle(QCoreApplication::translate("DownloadProcessDlgClass", "DownloadProcessDlg"));
    message->setText(QCoreApplication::translate("DownloadProcessDlgClass", "正在下载..."));
}

DownloadProcessDlg::DownloadProcessDlg(QWidget* parent) : QDialog(parent, Qt::FramelessWindowHint) {
    ui.setupUi(this);
    ui.progressBar->setRange(0, 100);
    ui.progressBar->setValue(0);
    // Replaces the form's 707 by 58. Margins and spacing already take 28 of the 30 pixels, so the
    // layout's minimum size makes the shown strip taller.
    resize(450, 30);
}

DownloadProcessDlg::~DownloadProcessDlg() = default;

void DownloadProcessDlg::setText(const QString& text) { ui.message->setText(text); }

void DownloadProcessDlg::setValue(int value) { ui.progressBar->setValue(value); }

void DownloadProcessDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Done at each show, because the parent may have moved or changed size since the last one.
    moveFromParent(this, parentWidget(), centreOffset(this, parentWidget()));
}
