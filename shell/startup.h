#pragma once
// Start-up: the single-instance lock and the worker that discovers the devices while
// the window is already up.

#include <atomic>
#include <memory>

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

// The lock that keeps a second copy from starting: "Kestrafind.lock" in the temporary
// folder. Null when another live process holds it. When the lock cannot be created at
// all (no temporary folder) the process runs as a first instance with an unlocked file.
std::unique_ptr<QLockFile> acquire_single_instance();
