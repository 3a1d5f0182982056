#pragma once
// One running copy per computer and user: an exclusive lock on <runtimeDir>/<name>.lock. The lock
// belongs to the open file, so it goes away with the object or with the process, however it ends;
// a crashed program leaves nothing stale behind.
#include <QString>

namespace sys
{

class SingleInstance
{
public:
    enum class State {
        Released, // not tried yet, or released
        Held,     // this object holds the lock
        Busy,     // another holder has it
        Failed    // the lock file cannot be used (see errorString())
    };

    // `name` is the instance's name ("SP_FirstCopy"); characters other than letters, digits, "_",
    // "-" and "." are replaced by "_" in the file name.
    explicit SingleInstance(const QString &name);
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // Takes the lock without waiting; true when this object holds it (also when it already did).
    bool tryAcquire();
    void release();

    State state() const { return m_state; }
    bool isHeld() const { return m_state == State::Held; }
    QString lockFilePath() const; // empty when there is no usable runtime folder
    QString errorString() const { return m_error; }

private:
    QString m_name;
    int m_fd = -1;
    State m_state = State::Released;
    QString m_error;
};

} // namespace sys
