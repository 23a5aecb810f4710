/*
 * Lays out two frameless dialogs by hand: a constructor builds the children, each resize event
 * sets the child's geometry, and each show event moves the dialog relative to its parent. The
 * children belong to their dialog through Qt's parent ownership, so the destructors have nothing
 * to delete.
 */
#include "player/widgets/progressdlgs.h"

#include "player/widgets/kyrcontrols.h"
#include "player/widgets/placement.h"

#include <QMovie>
#include <QProgressBar>

CProgressBarDlg::CProgressBarDlg(QWidget* parent, Qt::WindowFlags f)
    : QDialog(parent, f | Qt::FramelessWindowHint), m_pParent(parent) {
    m_progressBar = new QProgressBar(this);
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    resize(450, 30);
}

CProgressBarDlg::~CProgressBarDlg() = default;

void CProgressBarDlg::setValue(int value) { m_progressBar->setValue(value); }

void CProgressBarDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    m_progressBar->setGeometry(0, 0, width(), height());
}

void CProgressBarDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The offset is half of the 450 x 30 size set in the constructor, so at that size the strip is
    // centred on the parent's top-left corner: a parent at (500, 300) puts it at (275, 285).
    moveFromParent(this, m_pParent, QPoint(-225, -15));
}

CWaitDlg::CWaitDlg(QWidget* parent, Qt::WindowFlags f)
    : QDialog(parent, f | Qt::FramelessWindowHint), m_pParent(parent) {
    m_labelPicture = new KYRLabel(this);
    m_movie = new QMovie(QStringLiteral(":/skin/wait.gif"), QByteArray(), this);
    m_labelPicture->setMovie(m_movie);
    m_movie->start();
    resize(56, 56);
}

CWaitDlg::~CWaitDlg() = default;

void CWaitDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    m_labelPicture->setGeometry(0, 0, 56, 56);
}

void CWaitDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    moveFromParent(this, m_pParent, QPoint(125, 78));
}
