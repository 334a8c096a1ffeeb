// The claim of one running brvscan on its work folder: the page table, the page files listed
// in it and the edit cache belong to the run that holds the claim, and a second start leaves
// them alone. The claim also lets a second start call the holder's window to the front. The
// claim holds the folder, not its path: before anything is written or removed by that path,
// stillHeld() makes sure the path still names the folder held.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QSocketNotifier;

class WorkFolderLock : public QObject
{
    Q_OBJECT
public:
    enum class Claim {
        Taken,
        // Another running brvscan of this user holds the work folder and listens for calls;
        // callHolder() brings its window to the front.
        HeldElsewhere,
        // A running brvscan of this user holds the work folder, but another program took its
        // call name: its window cannot be called.
        HeldUncallable,
        // Another program holds the work folder: no brvscan of this user answers for it.
        HeldByOther,
        // The work folder, or the link standing in its place, belongs to another user; it is
        // neither claimed, followed nor made private.
        Foreign,
        // HOME is unset or names no folder, so there is no work folder; failure() says why.
        NoHome,
        // The work folder could not be made, opened, made private or locked: whether another
        // run holds it is not known; failure() says why.
        Unknown,
    };

    explicit WorkFolderLock(QObject *parent = nullptr);
    ~WorkFolderLock() override;

    // Takes the claim on the work folder (brvWorkFolder()), making the folder, private to the
    // user, when it is missing, and making a folder of the user's that others can open private.
    Claim take();
    // Why the last take() gave NoHome or Unknown, in the user's words.
    QString failure() const { return reason; }
    // Brings up the window of the holder that take() found listening (HeldElsewhere); nobody
    // else is called.
    void callHolder();

    // True while the work folder's path names the folder whose claim this process holds, and
    // when it holds none. Once it does not, it never does again, and the first call to find out
    // runs the handler set by setFolderLostHandler, on the caller's thread. Safe from any thread.
    static bool stillHeld();
    // The folder held, for the calls that reach a file relative to a folder (openat, renameat,
    // unlinkat, mkdirat): after stillHeld() said yes, every step inside the work folder goes
    // through it, never by the path that another folder may take meanwhile. -1 while no claim
    // is held.
    static int heldFolder();
    static void setFolderLostHandler(std::function<void()> handler);

signals:
    // Another start of this user asked the holder for its window.
    void called();

private:
    Claim lockFolder();
    Claim heldBy();
    void listenForCalls();
    void answerCalls();
    void takeCall(int caller);

    int folder = -1;
    int listener = -1;
    int answered = -1;
    QByteArray callAddress;
    QString reason;
    QSocketNotifier *calls = nullptr;
    unsigned long long folderDevice = 0;
    unsigned long long folderInode = 0;
};
