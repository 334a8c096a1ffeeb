// The export progress dialog (see ProgressDialog.h).
#include "ProgressDialog.h"

#include "ui_ProgressDialog.h"
#include "WindowFit.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStyleOption>
#include <QTimer>

ProgressDialog::ProgressDialog(QWidget *parent) : QDialog(parent), ui(new Ui::ProgressDialog)
{
    ui->setupUi(this);
    brvFixSizeForFont(this, QSize(482, 271));
    ui->cancleButton->setFocusPolicy(Qt::NoFocus);
}

ProgressDialog::~ProgressDialog()
{
    delete ui;
}

void ProgressDialog::setCount(int n)
{
    m_count = n;
    m_done = 0;
    ++m_run;
    ui->progressBar->setRange(0, n);
}

void ProgressDialog::endRun(std::function<void()> then)
{
    const int run = m_run;
    m_endedRun = run;
    ++m_endingRuns;
    if (m_closeQuestion)
        m_closeQuestion->done(0);
    QTimer::singleShot(1000, this, [this, run, then] {
        if (run == m_run) {
            hide();
            setValue(0);
            setProgressEnd();
        }
        QTimer::singleShot(500, this, [this, then] {
            --m_endingRuns;
            then();
        });
    });
}

void ProgressDialog::setValue(int v)
{
    ui->progressBar->setValue(v);
}

void ProgressDialog::setTitle(QString text)
{
    ui->titleName->setText(text);
}

void ProgressDialog::setProgressFilename(QString name)
{
    ui->filename->setText(name);
}

void ProgressDialog::setProgressLabel(int done)
{
    ui->progressLabel->setText(QString("%1/%2").arg(done).arg(m_count));
    ui->remain_index->setText(QString("%1").arg(m_count - done));
    ui->progressBar->setValue(done);
    m_done = done;
    if (workDone())
        updateProgressBar();
}

void ProgressDialog::setRemainTime(int us)
{
    m_remainTime = us;
    updateProgressBar();
}

void ProgressDialog::setProgressEnd()
{
    ui->remain_time->setText(tr("正在计算..."));
}

QString ProgressDialog::remainTimeText(qint64 microseconds)
{
    qint32 s = qint32(microseconds / 1000000);
    // Estimates go up to the next multiple of five seconds; C++ keeps the remainder's sign.
    if (s % 5 != 0)
        s = s + 5 - s % 5;
    if (s >= 3600)
        return tr("   %1 小时   %2 分钟   %3 秒").arg(s / 3600).arg(s % 3600 / 60).arg(s % 60);
    if (s >= 60)
        return tr("   %1 分钟   %2 秒").arg(s / 60).arg(s % 60);
    if (s >= 1)
        return tr("  大约  %1 秒").arg(s);
    return tr("  大约  5 秒");
}

bool ProgressDialog::workDone() const
{
    return m_count > 0 && m_done >= m_count;
}

void ProgressDialog::updateProgressBar()
{
    // The estimate rounds up to at least five seconds: once every page is done it would still
    // promise time that nothing needs.
    ui->remain_time->setText(workDone() ? tr("  0 秒") : remainTimeText(m_remainTime));
}

void ProgressDialog::on_cancleButton_clicked()
{
    // An ended run has nothing left to cancel, and its title names the file it wrote.
    if (m_endedRun == m_run)
        return;
    ui->titleName->setText(tr("正在取消..."));
    emit convert_cancled();
}

void ProgressDialog::paintEvent(QPaintEvent *)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

void ProgressDialog::reject()
{
    close();
}

void ProgressDialog::closeEvent(QCloseEvent *event)
{
    // Once the run has ended nothing is left to cancel, and the dialog hides on its own: a
    // question now would outlive the run and could "cancel" a finished export.
    if (m_endedRun == m_run) {
        event->ignore();
        return;
    }
    QMessageBox box(QMessageBox::Information, tr("提示"), tr("是否取消当前操作?"), QMessageBox::NoButton, this);
    // Both buttons take the same role, so neither becomes the escape button: the box ends
    // only through one of them.
    QPushButton *yes = box.addButton(tr("是"), QMessageBox::ActionRole);
    QPushButton *no = box.addButton(tr("否"), QMessageBox::ActionRole);
    box.setDefaultButton(no);
    m_closeQuestion = &box;
    box.exec();
    if (box.clickedButton() == yes) {
        on_cancleButton_clicked();
        event->accept();
    } else {
        event->ignore();
    }
}
