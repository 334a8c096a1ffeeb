// The windows on a small screen, as a person meets them: the main window as the scanner list
// opens it and the settings dialog as the main window opens it, each wholly within the
// screen's available area with the parts a person must reach (menu bar, status bar, 确定 and
// 取消) on the screen; a dialog taller than the area scrolls to them. Runs in a real X server
// (the test's entries start one of 1366x768) at the usual font DPI and at 144, with a desktop
// font of 11 points (GNOME's size), at which the settings dialog is taller than the screen;
// with BRV_SCREENFIT_FRAMED set, a window manager runs there too, whose title bar and frame
// around a window as high as the screen must stay on it as well.
// With BRV_SCREENFIT_SHOTS set to a folder, the screen is saved there as a PNG file per test.
#include "Devicelist.h"
#include "ModalAnswerer.h"
#include "SetParam.h"
#include "globals.h"
#include "scaner.h"

#include <QMenuBar>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QWindow>
#include <QtTest>

class ScreenFitTest : public QObject
{
    Q_OBJECT
    TestEnvironment *env = nullptr;

    static QString rectText(const QRect &r)
    {
        return QString("%1x%2 at %3,%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
    }
    static QRect globalRect(const QWidget *w)
    {
        return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
    }
    // A part is within reach when it is on the screen's available area and no part of it is
    // hidden by the widgets around it (a scroll area's viewport above all).
    static void checkReachable(const QWidget *part, const QRect &area, const QString &name)
    {
        const QRect onScreen = globalRect(part);
        QVERIFY2(part->isVisible(), qPrintable(name + " is hidden"));
        QVERIFY2(area.contains(onScreen), qPrintable(QString("%1 at %2, the screen's area %3")
                                                         .arg(name, rectText(onScreen), rectText(area))));
        QVERIFY2(part->visibleRegion().boundingRect() == part->rect(),
                 qPrintable(QString("%1: only %2 of it is in sight").arg(name, rectText(part->visibleRegion().boundingRect()))));
    }
    // Under a window manager a window must have its frame, or the framed runs check nothing
    // more than the bare ones.
    static void checkFramed(const QWidget *window)
    {
        if (qEnvironmentVariableIsEmpty("BRV_SCREENFIT_FRAMED"))
            return;
        QVERIFY(waitUntil([&] { return window->frameGeometry().top() < window->geometry().top(); }));
    }
    static void shot(const QString &name)
    {
        const QString folder = qEnvironmentVariable("BRV_SCREENFIT_SHOTS");
        if (folder.isEmpty())
            return;
        QDir().mkpath(folder);
        QApplication::processEvents();
        QGuiApplication::primaryScreen()->grabWindow(0).save(
            QString("%1/%2-%3dpi.png").arg(folder, name).arg(QGuiApplication::primaryScreen()->logicalDotsPerInchY()));
    }

private slots:
    void initTestCase()
    {
        Q_INIT_RESOURCE(resources);
        QApplication::setFont(QFont(QStringLiteral("Sans Serif"), 11));
        // SANE's test scanner, as the start command offers it.
        env = new TestEnvironment({"test"});
        env->writeSaneFile("test.conf", "number_of_devices 1\n");
        sane_init(nullptr, nullptr);
        QCOMPARE(QGuiApplication::primaryScreen()->size(), QSize(1366, 768));
    }
    void cleanupTestCase()
    {
        if (device)
            sane_close(device);
        device = nullptr;
        sane_exit();
    }

    void mainWindowIsWithinTheScreen()
    {
        Devicelist list;
        scaner *window = list.mainWindow();
        QVERIFY(waitUntil([&] { return window->isVisible(); }));
        QVERIFY(QTest::qWaitForWindowExposed(window));
        checkFramed(window);
        const QRect area = window->screen()->availableGeometry();
        QVERIFY2(area.contains(window->frameGeometry()),
                 qPrintable(QString("window %1, the screen's area %2").arg(rectText(window->frameGeometry()), rectText(area))));
        checkReachable(window->menuBar(), area, "the menu bar");
        checkReachable(window->statusBar(), area, "the status bar");
        shot("main-window");
        window->hide();
    }

    void settingsDialogReachesItsButtons()
    {
        Devicelist list;
        scaner *window = list.mainWindow();
        QVERIFY(waitUntil([&] { return window->isVisible(); }));
        window->interfaces_clicked();
        SetParam *settings = window->getsetparam();
        QVERIFY(QTest::qWaitForWindowExposed(settings));
        checkFramed(settings);
        const QRect area = settings->screen()->availableGeometry();
        QVERIFY2(area.contains(settings->frameGeometry()),
                 qPrintable(QString("dialog %1, the screen's area %2").arg(rectText(settings->frameGeometry()), rectText(area))));
        shot("settings");
        for (const QString &text : {QStringLiteral("确定"), QStringLiteral("取消")}) {
            QPushButton *button = nullptr;
            for (QPushButton *candidate : settings->findChildren<QPushButton *>())
                if (candidate->text() == text && candidate->isVisibleTo(settings))
                    button = candidate;
            QVERIFY2(button, qPrintable(text));
            for (QWidget *w = button->parentWidget(); w && w != settings; w = w->parentWidget())
                if (auto *scroll = qobject_cast<QScrollArea *>(w))
                    scroll->ensureWidgetVisible(button);
            QApplication::processEvents();
            checkReachable(button, area, text);
        }
        shot("settings-scrolled");
        settings->hide();
        window->hide();
    }
};

QTEST_MAIN(ScreenFitTest)
#include "tst_screenfit.moc"
