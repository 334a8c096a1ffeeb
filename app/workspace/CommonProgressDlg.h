// The modal progress dialog of a batch rotation: a bar and the count of pages done, no cancel.
// It stays until the main window hides it at the rotation's end: neither Escape nor closing its
// window ends it, so nothing else starts on pages that are being rewritten.
#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;

class CommonProgressDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CommonProgressDlg(QWidget *parent = nullptr);

    void setCount(int n);
    void setValue(int v);
    void setProgressLabel(int done);

public slots:
    // Escape and the window's close both come here; a running rotation cannot be stopped.
    void reject() override;

private:
    QProgressBar *progressBar;
    QLabel *progressLabel;
    int m_count = 0;
};
