#pragma once
// Asking the other programs of this computer to quit. A main window of a given class ("TA_Form")
// keeps a QuitListener: a local socket <runtimeDir>/<class>.<pid>. postQuitToAll() connects to each
// such socket, sends "QUIT\n", and the listener answers "OK\n" and emits quitRequested().
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace sys
{

class QuitListener : public QObject
{
    Q_OBJECT
public:
    // Listens as <class>.<this process id>.
    explicit QuitListener(const QString &windowClass, QObject *parent = nullptr);
    // Listens as <class>.<instanceId> (letters, digits, "_", "-"); for several listeners in one process.
    QuitListener(const QString &windowClass, const QString &instanceId, QObject *parent = nullptr);
    ~QuitListener() override;

    bool isListening() const;
    QString socketPath() const { return m_path; }
    QString errorString() const { return m_error; }

signals:
    // A peer asked this window to quit (delivered from the event loop, after the answer was sent).
    void quitRequested();

private:
    void listen(const QString &windowClass, const QString &instanceId);
    void acceptConnections();
    void readRequest(QLocalSocket *socket);

    QLocalServer *m_server = nullptr;
    QString m_path;
    QString m_error;
};

// Asks every listener of `windowClass` in the runtime folder, except this process's own, to quit
// (each once), and waits until none is left or `timeoutMs` has passed; listeners that appear
// meanwhile are asked too. A socket file nobody listens on any more
// is removed. Returns how many listeners answered the request; `left`, when given, receives how
// many were still there at the end. Events are processed while waiting (through the wait helper;
// from inside another wait it falls back to blocking socket waits).
int postQuitToAll(const QString &windowClass, int timeoutMs, int *left = nullptr);

} // namespace sys
