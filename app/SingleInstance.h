#pragma once
// One running copy per user. The first start serves a local socket; a later start connects to
// it, asks the running copy to show itself and ends without showing anything.

#include <QObject>
#include <QString>

class QLocalServer;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The server name for this user (the application's name and the user id).
    static QString DefaultName();

    explicit SingleInstance(QString name = DefaultName(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this is the first copy (it now serves the name). False when another copy runs:
    // it has been asked to show itself.
    bool Acquire();

signals:
    // A later start asked this copy to show itself.
    void ShowRequested();

private:
    bool AskRunningCopy();

    QString name_;
    QLocalServer* server_ = nullptr;
};
