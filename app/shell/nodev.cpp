// The searching / no-scanner dialog: an animation while a discovery pass runs, the
// no-scanner message with its button when the first passes found nothing.
#include "nodev.h"

#include "ui_nodev.h"
#include "WindowFit.h"

#include <QMovie>

nodev::nodev(QWidget *parent) : QDialog(parent), ui(new Ui::nodev)
{
    ui->setupUi(this);
    brvFixSizeForFont(this, size());
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    animation = new QMovie(QStringLiteral(":/new/prefix1/picture/deng.gif"), QByteArray(), this);
    ui->label->setMovie(animation);
    animation->start();
    ui->error->hide();
    ui->error_sure->hide();
}

nodev::~nodev()
{
    delete ui;
}

void nodev::searchdev_or_error(bool searching, bool found)
{
    if (searching) {
        ui->error_sure->hide();
        ui->error->hide();
        ui->searching->show();
        ui->label->show();
        show();
        return;
    }
    ui->error_sure->show();
    ui->error->show();
    ui->searching->hide();
    ui->label->hide();
    if (found)
        hide();
}

void nodev::on_error_sure_clicked()
{
    close();
}
