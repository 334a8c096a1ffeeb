// One discovery pass over the local SANE devices, run on its own thread.
#pragma once

#include <QStringList>
#include <QThread>
#include <atomic>

class CSimpleThread : public QThread
{
    Q_OBJECT
public:
    CSimpleThread();
    bool hasFound() const { return found; }

signals:
    void searchdev(bool searching, bool found);
    void showdevlist(QStringList names, QStringList models);

protected:
    void run() override;

private:
    // Set once any pass has listed a device; never cleared for the life of the object.
    std::atomic<bool> found{false};
};
