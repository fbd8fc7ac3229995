#pragma once
// One running copy per user. The first start serves a local socket; a later start connects to
// it, asks the running copy to show itself and ends without showing anything.

#include <QObject>
#include <QString>

class QLocalServer;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    static QString DefaultName() { return QStringLiteral("pendrel-instance"); }
    // Where the socket of `name` lives: the user's runtime folder, else the temporary folder with
    // the user id in the name.
    static QString ServerPath(const QString& name);

    explicit SingleInstance(const QString& name = DefaultName(), QObject* parent = nullptr);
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
