// The deskew window: loads the page to preview, paints it turned about the window's preview
// centre with its longer side at 600 pixels, keeps the red frame of the unturned page around the
// same centre, and emits the chosen angle on "确定".
#include "imagemagick.h"

#include "ui_imagemagick.h"
#include "WindowFit.h"

#include <QPainter>
#include <QPaintEvent>

QImage sourceImage;
float ww_r = 0.0f;
float ww_x = 0.0f;
float ww_y = 0.0f;

namespace {
// The preview's longer side, and the window point the page turns about (the centre of the area
// left of the buttons).
constexpr float kPreviewSide = 600.0f;
constexpr int kCentreX = 458;
constexpr int kCentreY = 328;
constexpr float kWindowWidth = 917.0f;
constexpr float kWindowHeight = 716.0f;
// The frame sits this much higher than the centre of the whole window, level with the preview.
constexpr float kFrameLift = 30.0f;
}

imagemagick::imagemagick(QWidget *parent) : QMainWindow(parent), ui(new Ui::imagemagick)
{
    ui->setupUi(this);
    brvFixSizeForFont(this, size());
    connect(ui->horizontalSlider, &QSlider::valueChanged, ui->spinBox, &QSpinBox::setValue);
    connect(ui->spinBox, QOverload<int>::of(&QSpinBox::valueChanged), ui->horizontalSlider,
            &QSlider::setValue);
}

imagemagick::~imagemagick()
{
    delete ui;
}

void imagemagick::setImage(const char *path)
{
    // Paths travel as UTF-8 byte strings throughout the application.
    sourceImage.load(QString::fromUtf8(path));
    update();
}

void imagemagick::setrotate(int angle)
{
    ui->horizontalSlider->setValue(angle);
}

int imagemagick::rotation() const
{
    return ui->horizontalSlider->value();
}

void imagemagick::on_horizontalSlider_valueChanged(int)
{
    update();
}

void imagemagick::on_sure_clicked()
{
    emit mimagemagick(ui->horizontalSlider->value());
    hide();
}

void imagemagick::on_cancel_clicked()
{
    hide();
}

void imagemagick::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);

    const float w = static_cast<float>(sourceImage.width());
    const float h = static_cast<float>(sourceImage.height());
    if (w > h) {
        ww_r = w / kPreviewSide;
        ww_x = kPreviewSide;
        ww_y = h / ww_r;
    } else {
        ww_r = h / kPreviewSide;
        if (ww_r != 0.0f)
            ww_x = w / ww_r;
        ww_y = kPreviewSide;
    }
    const int pw = static_cast<int>(ww_x);
    const int ph = static_cast<int>(ww_y);

    painter.translate(kCentreX, kCentreY);
    painter.rotate(ui->horizontalSlider->value());
    const QRect target(static_cast<int>(0.5f * (kPreviewSide - ww_x) - kPreviewSide / 2),
                       static_cast<int>((kPreviewSide - ww_y) * 0.5f - kPreviewSide / 2), pw, ph);
    if (!sourceImage.isNull() && pw > 0 && ph > 0)
        painter.drawImage(target, sourceImage.scaled(pw, ph, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));

    ui->label->setGeometry(static_cast<int>((kWindowWidth - ww_x) * 0.5f),
                           static_cast<int>((kWindowHeight - ww_y) * 0.5f - kFrameLift), pw, ph);
    // Restyling the frame repaints the window beneath it, so only the first paint sets it.
    const QString frame = QStringLiteral("border:2px solid red;");
    if (ui->label->styleSheet() != frame)
        ui->label->setStyleSheet(frame);
}
