// The modal progress dialog of a batch rotation: a bar and the count of pages done, no cancel.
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

private:
    QProgressBar *progressBar;
    QLabel *progressLabel;
    int m_count = 0;
};
