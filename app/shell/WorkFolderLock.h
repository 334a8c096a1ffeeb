// The claim of one running brvscan on its work folder: the page table, the page files listed
// in it and the edit cache belong to the run that holds the claim, and a second start leaves
// them alone. The claim also lets a second start call the holder's window to the front.
#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

class WorkFolderLock : public QObject
{
    Q_OBJECT
public:
    explicit WorkFolderLock(QObject *parent = nullptr);
    ~WorkFolderLock() override;

    // Takes the claim; false only when another running brvscan holds it. A work folder that
    // cannot be made or opened holds no claim either: the run goes on and meets the failure
    // where it writes there, as it always did.
    bool take();
    // Asks the holder to show its window; a holder that cannot be reached is not asked.
    void callHolder();

signals:
    // Another start asked the holder for its window.
    void called();

private:
    QString callName() const;
    void listenForCalls();

    int fd = -1;
    QLocalServer *server = nullptr;
};
