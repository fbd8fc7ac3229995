#include "app/SingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

#include <unistd.h>

namespace {
constexpr const char* kShowRequest = "show\n";
}

QString SingleInstance::ServerPath(const QString& name) {
    // A socket path must fit the system's 108 bytes.
    constexpr qsizetype kMaxPath = 100;
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty()) {
        const QString path = runtime + QLatin1Char('/') + name;
        if (path.toLocal8Bit().size() <= kMaxPath)
            return path;
    }
    return QStringLiteral("/tmp/%1-%2").arg(name).arg(::getuid());
}

SingleInstance::SingleInstance(const QString& name, QObject* parent) : QObject(parent), name_(ServerPath(name)) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::AskRunningCopy() {
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(1000))
        return false;
    // Only a live copy accepts a connection (a dead copy's socket file refuses it), so a copy
    // that is slow to answer, still starting or busy, is the running one all the same: it reads
    // the request when it serves again.
    socket.write(kShowRequest);
    socket.waitForBytesWritten(1000);
    socket.waitForReadyRead(3000);
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::Acquire() {
    // Two copies started together must not both become the first: the check and the listen
    // happen under a lock file beside the socket.
    QLockFile lock(name_ + QStringLiteral(".lock"));
    lock.setStaleLockTime(0);
    lock.tryLock(5000);

    if (AskRunningCopy())
        return false;
    // Nobody answered: whatever socket file is left belongs to a copy that is gone.
    QLocalServer::removeServer(name_);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name_))
        return true; // run anyway: a missing lock must not keep the program from starting
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* client = server_->nextPendingConnection()) {
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            connect(client, &QLocalSocket::readyRead, this, [this, client] {
                if (client->readAll().contains('\n')) {
                    client->write("ok\n");
                    client->flush();
                    emit ShowRequested();
                }
            });
        }
    });
    return true;
}
