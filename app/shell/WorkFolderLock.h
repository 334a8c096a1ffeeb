// The claim of one running brvscan on its work folder: the page table, the page files listed
// in it and the edit cache belong to the run that holds the claim, and a second start leaves
// them alone. The claim also lets a second start call the holder's window to the front.
#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;

class WorkFolderLock : public QObject
{
    Q_OBJECT
public:
    enum class Claim {
        Taken,
        // Another running brvscan holds the work folder.
        HeldElsewhere,
        // The work folder could not be made, opened or locked: whether another run holds it is
        // not known; failure() says why.
        Unknown,
    };

    explicit WorkFolderLock(QObject *parent = nullptr);
    ~WorkFolderLock() override;

    // Takes the claim on the work folder (brvWorkFolder()), making the folder when it is missing.
    Claim take();
    // Why the last take() gave Unknown, in the user's words.
    QString failure() const { return reason; }
    // Asks the holder of the folder that take() found held to show its window; a holder that
    // cannot be reached is not asked.
    void callHolder();

signals:
    // Another start asked the holder for its window.
    void called();

private:
    Claim lockFolder();
    void listenForCalls();
    void answerCalls();

    int folder = -1;
    int listener = -1;
    QByteArray callAddress;
    QString reason;
    QSocketNotifier *calls = nullptr;
};
