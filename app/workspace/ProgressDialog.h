// The modal progress dialog of an export: title, pages done, bar, the page being written, the
// remaining time and pages, and a cancel button. It knows nothing of the export thread; the main
// window feeds it and connects convert_cancled() to the thread's cancel slot.
#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>

class QMessageBox;

namespace Ui {
class ProgressDialog;
}

class ProgressDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ProgressDialog(QWidget *parent = nullptr);
    ~ProgressDialog() override;

    void setCount(int n);
    void setValue(int v);
    void setTitle(QString text);
    void setProgressFilename(QString name);
    void setProgressLabel(int done);
    void setRemainTime(int us);
    void setProgressEnd();

    // Ends the run that setCount began: an open close question goes at once, and from now on
    // closing the dialog asks nothing, since nothing is left to cancel; after 1 s the dialog
    // hides, its bar goes to 0 and the remaining time to its first text; after a further 0.5 s
    // `then` runs. The timers belong to that run: when a newer run has begun meanwhile, its
    // dialog is left alone.
    void endRun(std::function<void()> then);
    // True while an ended run still waits for its timers.
    bool runEnding() const { return m_endingRuns > 0; }

    // The remaining-time text for a number of microseconds.
    static QString remainTimeText(qint64 microseconds);

signals:
    void convert_cancled();

public slots:
    void on_cancleButton_clicked();
    void updateProgressBar();

protected:
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    // Escape ends the dialog only through the close question, as the window's close does; once
    // the run has ended neither asks nor ends it.
    void reject() override;

private:
    // Every page of the run has been written.
    bool workDone() const;

    Ui::ProgressDialog *ui;
    int m_count = 0;
    int m_done = 0;
    qint64 m_remainTime = 0;
    int m_run = 0;
    int m_endedRun = -1; // the last run endRun was called for: equal to m_run once that has ended
    int m_endingRuns = 0;
    QPointer<QMessageBox> m_closeQuestion;
};
