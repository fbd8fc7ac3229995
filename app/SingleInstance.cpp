#include "app/SingleInstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

#include <unistd.h>

namespace {
constexpr const char* kShowRequest = "show\n";
}

QString SingleInstance::DefaultName() {
    return QStringLiteral("Pendrel for Xbox-%1").arg(::getuid());
}

SingleInstance::SingleInstance(QString name, QObject* parent) : QObject(parent), name_(std::move(name)) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::AskRunningCopy() {
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(1000))
        return false;
    socket.write(kShowRequest);
    socket.waitForBytesWritten(1000);
    // The answer tells that the running copy read the request (and is not a dead socket file).
    const bool answered = socket.waitForReadyRead(3000);
    socket.disconnectFromServer();
    return answered;
}

bool SingleInstance::Acquire() {
    // Two copies started together must not both become the first: the check and the listen
    // happen under a lock file.
    QString lockDir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (lockDir.isEmpty())
        lockDir = QDir::tempPath();
    QString lockName = name_;
    lockName.replace(QLatin1Char('/'), QLatin1Char('_'));
    QLockFile lock(lockDir + QLatin1Char('/') + lockName + QStringLiteral(".lock"));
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
