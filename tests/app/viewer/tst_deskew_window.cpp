// The deskew window: its form, the slider and spin box kept in step, the preview size and the
// red frame for portrait and landscape pages, the turned preview, and the angle it reports.
#include "imagemagick.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Writes a solid-colour page of the given size into the temporary directory and returns its path,
// or an empty string when saving fails; callers check for the empty string before using the path.
QString writePage(const QTemporaryDir &dir, const QString &name, QSize size, QColor colour)
{
    QImage page(size, QImage::Format_RGB32);
    page.fill(colour);
    const QString path = dir.filePath(name);
    if (!page.save(path))
        return QString();
    return path;
}

// Shows the window, forces a synchronous repaint and drains the event queue, so the window has
// painted before a test reads the preview sizes or grabs pixels.
void showAndPaint(imagemagick &w)
{
    w.show();
    w.repaint();
    QCoreApplication::processEvents();
}

} // namespace

class DeskewWindowTest : public QObject
{
    Q_OBJECT
private slots:
    void formMatchesLayout();
    void sliderAndSpinBoxStayInStep();
    void previewFitsLongerSideTo600_data();
    void previewFitsLongerSideTo600();
    void previewTurnsWithSlider();
    void unreadablePageShowsNoPreview();
    void sureReportsAngleAndHides();
    void cancelHidesSilently();
};

// The title and button captions are compared as literal strings. The fixed size comes from equal
// minimum and maximum sizes. Both controls must span -30 to 30 for the clamping checked in the
// next test.
void DeskewWindowTest::formMatchesLayout()
{
    imagemagick w;
    QCOMPARE(w.windowTitle(), QString("纠偏"));
    QCOMPARE(w.windowModality(), Qt::ApplicationModal);
    QCOMPARE(w.minimumSize(), QSize(917, 716));
    QCOMPARE(w.maximumSize(), QSize(917, 716));
    auto *slider = w.findChild<QSlider *>("horizontalSlider");
    auto *spin = w.findChild<QSpinBox *>("spinBox");
    QVERIFY(slider && spin);
    QCOMPARE(slider->minimum(), -30);
    QCOMPARE(slider->maximum(), 30);
    QCOMPARE(spin->minimum(), -30);
    QCOMPARE(spin->maximum(), 30);
    QCOMPARE(w.findChild<QPushButton *>("sure")->text(), QString("确定"));
    QCOMPARE(w.findChild<QPushButton *>("cancel")->text(), QString("取消"));
}

void DeskewWindowTest::sliderAndSpinBoxStayInStep()
{
    imagemagick w;
    auto *slider = w.findChild<QSlider *>("horizontalSlider");
    auto *spin = w.findChild<QSpinBox *>("spinBox");

    w.setrotate(12);
    QCOMPARE(slider->value(), 12);
    QCOMPARE(spin->value(), 12);
    // Changing either control updates the other, and rotation() reports the shared value.
    spin->setValue(-7);
    QCOMPARE(slider->value(), -7);
    QCOMPARE(w.rotation(), -7);
    slider->setValue(30);
    QCOMPARE(spin->value(), 30);
    // Beyond the range both stop at its end.
    w.setrotate(45);
    QCOMPARE(spin->value(), 30);
    w.setrotate(0);
    QCOMPARE(spin->value(), 0);
}

void DeskewWindowTest::previewFitsLongerSideTo600_data()
{
    QTest::addColumn<QSize>("page");
    QTest::addColumn<QRect>("frame");

    // Each frame is centred on (458, 328). For the A4 portrait page, 3508 / 600 gives ww_r of
    // about 5.847, so the width is 2480 / 5.847, about 424, and the frame starts at 458 - 212 =
    // 246 and 328 - 300 = 28. The square page is enlarged because its ww_r is 0.5.
    QTest::newRow("A4 portrait at 300 dpi") << QSize(2480, 3508) << QRect(246, 28, 424, 600);
    QTest::newRow("landscape") << QSize(1200, 600) << QRect(158, 178, 600, 300);
    QTest::newRow("square") << QSize(300, 300) << QRect(158, 28, 600, 600);
}

void DeskewWindowTest::previewFitsLongerSideTo600()
{
    QFETCH(QSize, page);
    QFETCH(QRect, frame);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = writePage(dir, "page.png", page, Qt::white);
    QVERIFY(!path.isEmpty());

    imagemagick w;
    // The UTF-8 buffer is a temporary that lives only until the end of this statement.
    w.setImage(path.toUtf8().constData());
    w.setrotate(0);
    // The page is expected to be kept at its full size in sourceImage; only the preview sizes are
    // scaled.
    QCOMPARE(sourceImage.size(), page);
    showAndPaint(w);

    const float longer = float(qMax(page.width(), page.height()));
    // QCOMPARE on floats allows a small relative difference, so the computed ratio need not match
    // bit for bit.
    QCOMPARE(ww_r, longer / 600.0f);
    QCOMPARE(int(ww_x), frame.width());
    QCOMPARE(int(ww_y), frame.height());
    auto *label = w.findChild<QLabel *>("label");
    QCOMPARE(label->geometry(), frame);
    QCOMPARE(label->styleSheet(), QString("border:2px solid red;"));
}

void DeskewWindowTest::previewTurnsWithSlider()
{
    QTemporaryDir dir;
    const QString path = writePage(dir, "page.png", QSize(600, 600), Qt::red);
    imagemagick w;
    w.setImage(path.toUtf8().constData());
    w.setrotate(0);
    showAndPaint(w);

    // Upright, the preview fills the frame (158, 28)-(758, 628) around the centre (458, 328).
    auto colourAt = [&](QPoint p) { return QColor(w.grab().toImage().pixel(p)); };
    QCOMPARE(colourAt({458, 328}), QColor(Qt::red));
    QCOMPARE(colourAt({175, 45}), QColor(Qt::red));
    QCOMPARE(colourAt({740, 45}), QColor(Qt::red));
    // (780, 250) lies to the right of the frame, so the upright page leaves the background grey
    // there.
    QCOMPARE(colourAt({780, 250}), QColor(143, 143, 143));

    // Turned clockwise by 30 degrees, the corners of the frame fall outside the page, while the
    // top-right corner swings out to the right of the frame.
    w.findChild<QSlider *>("horizontalSlider")->setValue(30);
    QCoreApplication::processEvents();
    QCOMPARE(colourAt({458, 328}), QColor(Qt::red));
    // Traced back through the 30 degree turn, (780, 250) sits at (322, -78) from the centre and
    // lands at about (240, -229) on the page, inside its half side of 300. (175, 45) lands at
    // about (-387, -104), which is outside the page.
    QCOMPARE(colourAt({175, 45}), QColor(143, 143, 143));
    QCOMPARE(colourAt({740, 45}), QColor(143, 143, 143));
    QCOMPARE(colourAt({780, 250}), QColor(Qt::red));
}

void DeskewWindowTest::unreadablePageShowsNoPreview()
{
    QTemporaryDir dir;
    imagemagick w;
    w.setImage(dir.filePath("missing.jpg").toUtf8().constData());
    QVERIFY(sourceImage.isNull());
    showAndPaint(w);
    // With no image loaded, ww_y is expected to stay at 600, and the centre of the preview area
    // shows only background.
    QCOMPARE(ww_y, 600.0f);
    QCOMPARE(QColor(w.grab().toImage().pixel(458, 328)), QColor(143, 143, 143));
}

void DeskewWindowTest::sureReportsAngleAndHides()
{
    imagemagick w;
    // The spy records each emission of mimagemagick with its angle argument; cancel must leave it
    // untouched.
    QSignalSpy spy(&w, &imagemagick::mimagemagick);
    showAndPaint(w);
    w.setrotate(0);
    w.findChild<QSpinBox *>("spinBox")->setValue(-12);
    QTest::mouseClick(w.findChild<QPushButton *>("sure"), Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), -12);
    QVERIFY(!w.isVisible());

    // Shown again for the next page, the angle starts from 0 and 0 is reported as such.
    showAndPaint(w);
    w.setrotate(0);
    QTest::mouseClick(w.findChild<QPushButton *>("sure"), Qt::LeftButton);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).toInt(), 0);
}

void DeskewWindowTest::cancelHidesSilently()
{
    imagemagick w;
    QSignalSpy spy(&w, &imagemagick::mimagemagick);
    showAndPaint(w);
    w.setrotate(5);
    QTest::mouseClick(w.findChild<QPushButton *>("cancel"), Qt::LeftButton);
    QCOMPARE(spy.count(), 0);
    QVERIFY(!w.isVisible());
}

QTEST_MAIN(DeskewWindowTest)
#include "tst_deskew_window.moc"
