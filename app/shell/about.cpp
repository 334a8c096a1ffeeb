// The about dialog: product name, rights notice, logo, company, web site and version.
#include "about.h"

#include "ui_about.h"
#include "WindowFit.h"

about::about(QWidget *parent) : QDialog(parent), ui(new Ui::about)
{
    ui->setupUi(this);
    brvFixSizeForFont(this, size());
}

about::~about()
{
    delete ui;
}

void about::on_pushButton_clicked()
{
    hide();
}
