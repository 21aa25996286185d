#pragma once
// Start-up: the single-instance lock and the worker that discovers the devices while
// the window is already up.

#include <atomic>
#include <memory>

#include <QLocalServer>
#include <QLockFile>
#include <QThread>

// Set once by the start-up worker after the device lists and the disk table are built,
// before init_finished(); the navigation handlers refuse to leave the home page until then.
extern std::atomic<bool> init_ready;

class init_c : public QThread {
    Q_OBJECT
public:
    using QThread::QThread;

signals:
    void init_finished();

protected:
    void run() override;
};

// The one running copy of the application for a user: "Kestrafind.lock" in the user's
// runtime folder (so other users of the machine run their own). The running copy
// listens on a socket beside the lock, so a second start can bring its window to the
// front instead of starting again. Needs the application object.
class single_instance_c : public QObject {
    Q_OBJECT
public:
    // `folder`: where the lock and the socket live; empty: the user's runtime folder.
    explicit single_instance_c(const QString& folder = QString());
    ~single_instance_c() override;

    // This process is the running copy. When the lock cannot be created at all (no
    // runtime folder) the process runs as a first copy without one.
    bool first() const { return first_; }
    // For a second copy: asks the running one to show its window. True when it did.
    bool raise_running();

signals:
    // A second start asked this copy to show its window.
    void raise_requested();

private:
    std::unique_ptr<QLockFile> lock_;
    QLocalServer server_;
    QString socket_path_;
    bool first_ = true;
};
