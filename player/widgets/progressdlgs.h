// Two small frameless dialogs that float at a fixed offset from their parent
// window: a bare progress bar strip and a square playing the waiting
// animation (":/skin/wait.gif", running from construction on). Without a
// parent they stay where the window system puts them.
#pragma once

#include <QDialog>
#include <QPointer>

class KYRLabel;
class QMovie;
class QProgressBar;

class CProgressBarDlg : public QDialog {
    Q_OBJECT

public:
    explicit CProgressBarDlg(QWidget* parent = nullptr, Qt::WindowFlags f = Qt::WindowFlags());
    ~CProgressBarDlg() override;

    void setValue(int value);

protected:
    // The bar fills the dialog.
    void resizeEvent(QResizeEvent* event) override;
    // Moves to the parent's position minus (225, 15).
    void showEvent(QShowEvent* event) override;

private:
    QProgressBar* m_progressBar;
    QPointer<QWidget> m_pParent;
};

class CWaitDlg : public QDialog {
    Q_OBJECT

public:
    explicit CWaitDlg(QWidget* parent = nullptr, Qt::WindowFlags f = Qt::WindowFlags());
    ~CWaitDlg() override;

protected:
    // The picture stays 56 x 56 in the top-left corner.
    void resizeEvent(QResizeEvent* event) override;
    // Moves to the parent's position plus (125, 78).
    void showEvent(QShowEvent* event) override;

private:
    KYRLabel* m_labelPicture;
    QMovie* m_movie;
    QPointer<QWidget> m_pParent;
};
