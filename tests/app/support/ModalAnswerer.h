// Test support: answers modal boxes from a timer, recording each box's title and text, and
// prepares a private HOME, package folder and SANE configuration for a test process.
#pragma once

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPushButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>

struct SeenBox {
    QString title;
    QString text;
    QStringList buttons;
    QString defaultButton;
};

// Presses the button with the given text on every modal message box that appears while it
// lives (an empty text presses Escape). With answers in turn, the n-th box gets the n-th of
// them, and any box after the last gets the last.
class ModalAnswerer : public QObject
{
public:
    explicit ModalAnswerer(QString answer = QString()) : answer(std::move(answer))
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] { poll(); });
        timer.start();
    }
    explicit ModalAnswerer(const QStringList &inTurn) : ModalAnswerer(inTurn.value(0))
    {
        this->inTurn = inTurn;
    }
    QList<SeenBox> seen;
    QString answer;
    QStringList inTurn;

private:
    void poll()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || handled.contains(box))
            return;
        SeenBox s{box->windowTitle(), box->text(), {}, {}};
        for (QAbstractButton *b : box->buttons())
            s.buttons << b->text();
        if (box->defaultButton())
            s.defaultButton = box->defaultButton()->text();
        seen << s;
        if (!inTurn.isEmpty())
            answer = inTurn.value(seen.size() - 1, inTurn.last());
        handled << box;
        // The next box may be made at the same address once this one is gone.
        QObject::connect(box, &QObject::destroyed, this, [this, box] { handled.removeAll(box); });
        for (QAbstractButton *b : box->buttons()) {
            if (!answer.isEmpty() && b->text() == answer) {
                b->click();
                return;
            }
        }
        if (answer.isEmpty()) {
            QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(box, &esc);
            if (box->isVisible())
                QTimer::singleShot(0, box, [box] { box->done(0); });
        } else if (!box->buttons().isEmpty()) {
            box->buttons().first()->click();
        }
    }
    QTimer timer;
    QList<QObject *> handled;
};

// A private HOME, package folder and SANE configuration naming the given backends.
struct TestEnvironment {
    QTemporaryDir dir;
    QString home() const { return dir.path() + QStringLiteral("/home"); }
    QString package() const { return dir.path() + QStringLiteral("/pkg"); }
    QString sane() const { return dir.path() + QStringLiteral("/sane"); }
    explicit TestEnvironment(const QStringList &backends = {})
    {
        QDir().mkpath(home());
        QDir().mkpath(package() + QStringLiteral("/files/appdata"));
        QDir().mkpath(sane());
        qputenv("HOME", home().toUtf8());
        qputenv("BRVSCAN_PACKAGE_DIR", package().toUtf8());
        qputenv("SANE_CONFIG_DIR", sane().toUtf8());
        QFile conf(sane() + QStringLiteral("/dll.conf"));
        conf.open(QIODevice::WriteOnly);
        conf.write(backends.join(QLatin1Char('\n')).toUtf8() + "\n");
    }
    // Points the brvfix fixture backend at this environment's configuration and call log.
    void useBrvfix() const
    {
        qputenv("BRVFIX_CONFIG", (dir.path() + QStringLiteral("/brvfix.conf")).toUtf8());
        qputenv("BRVFIX_LOG", (dir.path() + QStringLiteral("/brvfix.log")).toUtf8());
    }
    // Gives brvfix a new configuration and starts a new call log.
    void brvfix(const QByteArray &config) const
    {
        QFile f(dir.path() + QStringLiteral("/brvfix.conf"));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(config);
        f.close();
        QFile::remove(dir.path() + QStringLiteral("/brvfix.log"));
    }
    // The calls brvfix has logged since its last configuration.
    QString brvfixLog() const
    {
        QFile f(dir.path() + QStringLiteral("/brvfix.log"));
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll());
    }
    void writeSaneFile(const QString &name, const QByteArray &content) const
    {
        QFile f(sane() + QLatin1Char('/') + name);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(content);
    }
};

// Spins the event loop until the condition holds or the time runs out.
inline bool waitUntil(const std::function<bool()> &condition, int ms = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > ms)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}
