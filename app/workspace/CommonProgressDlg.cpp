// The batch rotation progress dialog (see CommonProgressDlg.h); its layout is built here.
#include "CommonProgressDlg.h"

#include "WindowFit.h"

#include <QLabel>
#include <QProgressBar>

CommonProgressDlg::CommonProgressDlg(QWidget *parent) : QDialog(parent)
{
    setObjectName("CommonProgressDlg");
    setWindowTitle(tr("正在操作..."));

    progressBar = new QProgressBar(this);
    progressBar->setObjectName("progressBar");
    // The bar spans x 20 to 316 and the label x 318 to 398, side by side within the 400 by 65 size
    // fixed below.
    progressBar->setGeometry(20, 20, 296, 23);
    progressBar->setValue(0);
    progressBar->setOrientation(Qt::Horizontal);
    progressBar->setTextVisible(false);

    progressLabel = new QLabel(this);
    progressLabel->setObjectName("progressLabel");
    progressLabel->setGeometry(318, 20, 80, 21);
    QFont font = progressLabel->font();
    font.setPointSize(11);
    progressLabel->setFont(font);
    progressLabel->setText("0/0");
    progressLabel->setAlignment(Qt::AlignCenter);
    brvFixSizeForFont(this, QSize(400, 65));
}

void CommonProgressDlg::setCount(int n)
{
    // m_count becomes the label's total and n the bar's maximum, so call this before
    // setProgressLabel: after setCount(12), setProgressLabel(5) shows "5/12" with the bar five
    // twelfths full.
    m_count = n;
    progressBar->setRange(0, n);
}

void CommonProgressDlg::setValue(int v)
{
    // Moves only the bar; the label keeps its last text.
    progressBar->setValue(v);
}

void CommonProgressDlg::setProgressLabel(int done)
{
    progressLabel->setText(QString("%1/%2").arg(done).arg(m_count));
    progressBar->setValue(done);
}

// QDialog::reject is not called, so the dialog is neither hidden nor given a result.
void CommonProgressDlg::reject() {}
