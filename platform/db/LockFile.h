#pragma once
// Record and table locks: open-file-description byte-range locks on "<database file>-lock".
// Every data set opens the lock file for itself, so two data sets conflict like two programs, and
// the locks die with the description (a killed program leaves none behind).
#include <QString>
#include <QtGlobal>

namespace db
{

class LockFile
{
public:
    // `readOnly`: the database is only read through this connection; the lock file is used when
    // it is there but never created.
    explicit LockFile(const QString &databaseFile, bool readOnly = false);
    QString path() const { return path_; }

    // A new open file description on the lock file; -1 when the file cannot be opened (read-only
    // medium: nobody can write there, so nothing needs locking).
    int openDescription() const;
    static void closeDescription(int fd);

    // Non-blocking; false when another description holds a conflicting lock. Throws DbError(Io) on
    // any other failure.
    static bool tryLock(int fd, qint64 offset, bool exclusive);
    static void unlock(int fd, qint64 offset);

    // Byte of the table (read lock: open, write lock: exclusive open) and of one of its rows.
    static qint64 tableByte(const QString &storedName);
    static qint64 rowByte(const QString &storedName, qint64 rowId);

private:
    QString path_;
    bool readOnly_ = false;
};

} // namespace db
