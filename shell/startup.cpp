#include "shell/startup.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

#include "devices/drive_list.h"
#include "devices/volume_list.h"
#include "fat/disk_table.h"

std::atomic<bool> init_ready{false};

void init_c::run() {
    // On Windows the disk-partitioning utility is launched here with its script to bring
    // offline disks online. Linux has no such step: disks the kernel sees are already
    // listed, so nothing is launched on this platform.
    enumerate_volumes();
    enumerate_physical_drives();
    disk_table_init();
    init_ready = true;
    emit init_finished();
}

single_instance_c::single_instance_c(const QString& folder) {
    QString where = folder;
    if (where.isEmpty()) where = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (where.isEmpty()) where = QDir::tempPath();
    socket_path_ = QDir(where).filePath(QStringLiteral("Kestrafind.socket"));
    lock_ = std::make_unique<QLockFile>(QDir(where).filePath(QStringLiteral("Kestrafind.lock")));
    // A lock left by a crashed copy is stale once its process is gone; QLockFile checks.
    lock_->setStaleLockTime(0);
    if (!lock_->tryLock(0)) {
        first_ = lock_->error() != QLockFile::LockFailedError;
        if (!first_) return;
    }
    // The lock is ours: a socket left behind by a crashed copy is stale.
    QLocalServer::removeServer(socket_path_);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* s = server_.nextPendingConnection()) {
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            emit raise_requested();
            s->disconnectFromServer();
        }
    });
    server_.listen(socket_path_);
}

single_instance_c::~single_instance_c() {
    server_.close();
}

bool single_instance_c::raise_running() {
    if (first_) return false;
    QLocalSocket socket;
    socket.connectToServer(socket_path_);
    if (!socket.waitForConnected(3000)) return false;
    // The running copy answers by closing the connection once it has been told.
    socket.waitForDisconnected(3000);
    return true;
}
