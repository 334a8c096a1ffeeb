// The scan progress dialog and the messages for the statuses that end a scan job.
#pragma once

#include <QDialog>

namespace Ui { class Schedule; }

// The dialog is driven only through its slots: test_view_progress opens and closes it,
// solt_scanNum updates the count, and the remaining slots report why a job ended.
class Schedule : public QDialog
{
    Q_OBJECT
public:
    explicit Schedule(QWidget *parent = nullptr);
    ~Schedule() override;
    // scanning() is true from test_view_progress(true) until a cancel, an end message or
    // test_view_progress(false).
    bool scanning() const { return scanningFlag; }

public slots:
    void test_view_progress(bool show);
    void solt_scanNum(int count);
    void on_pushButton_2_clicked();
    void solt_invalid_path();
    void solt_table_failed(QString text);
    void solt_unsupported_frame(int format, int depth);
    void solt_bad_frame(int pixelsPerLine, int bytesPerLine, int depth);
    void solt_save_failed(int page, QString why);
    void solt_sane_status_unsupported();
    void solt_sane_status_cancelled();
    void solt_sane_status_device_busy();
    void solt_sane_status_inval();
    void solt_sane_status_eof();
    void solt_sane_status_jammed();
    void sane_status_overlap();
    void solt_sane_status_no_docs();
    void solt_sane_status_cover_open();
    void solt_sane_status_io_error();
    void solt_sane_status_no_mem();
    void solt_sane_status_access_denied();

protected:
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    void endWithMessage(const QString &text);

    Ui::Schedule *ui;
    // scanningFlag makes closeEvent and reject refuse to close the dialog, and decides whether the
    // delayed exec() still opens it.
    bool scanningFlag = false;
};
