// Rotation of a full journal into the journal archives, the copy to the workstations and the
// archive index.
#include "common/JournalArchive.h"
#include "common/Schema.h"
#include "platform/db/Database.h"
#include "platform/db/Dialect.h"
#include "platform/db/Table.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Wait.h"
#include "server/data/Archiver.h"
#include "server/data/ErrorLog.h"
#include "server/data/EventDatabase.h"
#include "server/data/Globals.h"
#include "server/data/JournalArchives.h"
#include "server/data/SharedFolders.h"
#include "server/data/Storage.h"
#include "server/data/VeskDataModule.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace halvorne
{

namespace
{

QString lastWaitText;


// The base name (without extension) the new archive of `name` is written under. An archive of the
// same name that is not empty becomes the ".jqd" copy; an empty one is deleted. When the ".jqd"
// copy exists too, the new archive takes the next free name ("_2", "_3", ...). Empty when nothing
// usable is left (`why` says why).
QString archiveBaseFor(const QString &folder, const QString &name, QString *why)
{
    const QString jq = folder + name + QStringLiteral(".jq");
    if (QFileInfo::exists(jq)) {
        if (QFileInfo(jq).size() == 0) {
            QFile::remove(jq);
        } else if (!QFileInfo::exists(folder + name + QStringLiteral(".jqd"))) {
            if (!QFile::rename(jq, folder + name + QStringLiteral(".jqd"))) {
                *why = QStringLiteral("архив %1 не переименован в .jqd").arg(name);
                return QString();
            }
        }
    }
    if (!QFileInfo::exists(jq))
        return name;
    for (int n = 2; n < 1000; ++n) {
        const QString candidate = name + QLatin1Char('_') + QString::number(n);
        if (!QFileInfo::exists(folder + candidate + QStringLiteral(".jq")) &&
            !QFileInfo::exists(folder + candidate + QStringLiteral(".jqd")))
            return candidate;
    }
    *why = QStringLiteral("для архива %1 нет свободного имени").arg(name);
    return QString();
}

struct Journal {
    const char *table;
    const char *timeField;
    const char *prefix;
    const char *waitText;
    int &count;
    db::Table &dataSet;
    int &failedTries;                 // since the last rotation that worked
    void (TVeskDataModule::*again)(); // the rotation itself, run again once there is room
};

QString roomKey(const QString &table)
{
    return QStringLiteral("rotation:") + table;
}

// Test seam: STATION_TEST_KILL_IN_ROTATION=1 stops the process hard between the archive's rename
// and the deletion of its rows from the journal, as a power loss would.
void maybeKill()
{
    static const int at = qEnvironmentVariableIntValue("STATION_TEST_KILL_IN_ROTATION");
    if (at == 1)
        ::raise(SIGKILL);
}

// A rotation under way leaves a mark beside its archive from just before the archive takes its
// name until the journal's rows are deleted: "<archive base>.rotating", holding the journal's table
// name and the row id of the last row the archive holds. A mark left behind says which rows the
// archive already holds.
QString markOf(const QString &folder, const QString &base)
{
    return folder + base + QStringLiteral(".rotating");
}

bool writeMark(const QString &path, const QString &table, qint64 lastRow)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray text = table.toUtf8() + '\n' + QByteArray::number(lastRow) + '\n';
    const bool ok = f.write(text) == text.size() && f.flush();
    f.close();
    return ok && SyncFile(path) && SyncFile(QFileInfo(path).absolutePath());
}

// Finishes the rotations of `table` that were cut off after their archive took its name: the rows
// the archive holds (the same row ids with the same values) are deleted from the journal; rows that
// differ are left alone. The marks go in every case. Returns the number of rows deleted.
int finishCutRotations(db::Database &database, const QString &table, const QString &folder,
                       QStringList *archives)
{
    int deleted = 0;
    const QDir dir(folder);
    for (const QString &markName : dir.entryList({QStringLiteral("*.rotating")}, QDir::Files, QDir::Name)) {
        const QString mark = dir.filePath(markName);
        QFile f(mark);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = f.readAll().split('\n');
        f.close();
        if (lines.isEmpty() || QString::fromUtf8(lines.at(0)).compare(table, Qt::CaseInsensitive) != 0)
            continue; // the other journal's
        bool numberOk = false;
        const qint64 lastRow = lines.size() > 1 ? lines.at(1).toLongLong(&numberOk) : 0;
        const QString base = markName.chopped(int(qstrlen(".rotating")));
        const QString archive = folder + base + QStringLiteral(".jq");
        if (numberOk && QFileInfo(archive).size() > 0) {
            try {
                const db::TableDef def = database.tableDef(table);
                const db::RowsInFile rows = db::compareRowsWithFile(database, def.name, archive, lastRow);
                const QVariantMap last{{QStringLiteral("PLast"), lastRow}};
                const int inJournal = rows.inTable;
                if (inJournal > 0 && rows.matching == inJournal && rows.held == inJournal) {
                    db::Transaction tx(database);
                    database.exec(QStringLiteral("delete from \"%1\" where rowid <= :PLast").arg(def.name),
                                  last);
                    tx.commit();
                    deleted += inJournal;
                    WriteErrorRow(QStringLiteral("Архивирование журнала %1 было прервано: %2 строк, уже "
                                                 "сохранённых в архиве %3.jq, удалены из журнала")
                                      .arg(table)
                                      .arg(inJournal)
                                      .arg(base));
                    if (archives)
                        *archives << base + QStringLiteral(".jq");
                } else if (inJournal > 0) {
                    WriteErrorRow(QStringLiteral("Архивирование журнала %1 было прервано, но архив %2.jq "
                                                 "не совпадает с журналом: строки журнала оставлены")
                                      .arg(table, base));
                }
            } catch (const std::exception &e) {
                WriteErrorRow(QStringLiteral("Прерванное архивирование журнала %1 (%2.jq) не завершено: %3")
                                  .arg(table, base, QString::fromUtf8(e.what())));
                continue; // the mark stays: the next rotation tries again
            }
        }
        QFile::remove(mark);
        SyncFile(folder);
    }
    return deleted;
}

// What the archive of the journal's rows needs on the disk (with room to spare).
qint64 archiveBytes(db::Database &database, const QString &table)
{
    try {
        const db::TableDef def = database.tableDef(table);
        QStringList lengths;
        for (const db::FieldDef &f : def.fields)
            lengths << QStringLiteral("coalesce(length(cast(\"%1\" as text)), 0)").arg(f.name);
        const qint64 bytes = database
                                 .scalar(QStringLiteral("select sum(%1 + 16) from \"%2\"")
                                             .arg(lengths.join(QStringLiteral(" + ")), table))
                                 .toLongLong();
        return bytes * 2 + 64 * 1024;
    } catch (...) {
        return 64 * 1024 * 1024; // the journal cannot be measured: ask for plenty
    }
}

// Rotates one journal; the number of rows that left the journal (0: none).
int rotateJournal(TVeskDataModule &dm, const Journal &j)
{
    if (ArchiverBusy)
        return 0;
    const QString table = QString::fromLatin1(j.table);
    // A rotation that failed waits for the storage probe to find room again, not for the next event.
    if (WaitingForRoom(roomKey(table)))
        return 0;
    SetReceptionStopped(StopRotation, true);
    const bool loopWasActive = dm.RefreshTimer && dm.RefreshTimer->isActive();
    if (dm.RefreshTimer)
        dm.RefreshTimer->stop();
    struct Resume {
        TVeskDataModule &dm;
        bool loop;
        ~Resume()
        {
            if (loop && dm.RefreshTimer)
                dm.RefreshTimer->start();
            SetReceptionStopped(StopRotation, false);
        }
    } resume{dm, loopWasActive};
    ui::WaitRequest request;
    request.text = QString::fromUtf8(j.waitText) + QStringLiteral("\n\r");
    lastWaitText = request.text;
    const auto wait = dm.waits().show(request);

    db::Database &database = *dm.TraficDB;
    const QString folder = LogsFolder();
    QDir().mkpath(folder);
    QString part, target, mark;
    bool renamed = false;
    int rows = 0;
    try {
        // A rotation cut off after its archive took its name: only its rows' deletion is left.
        QStringList finished;
        const int alreadyArchived = finishCutRotations(database, table, folder, &finished);
        if (alreadyArchived > 0) {
            j.count = database.scalar(QStringLiteral("select count(*) from \"%1\"").arg(table)).toInt();
            j.failedTries = 0;
            try {
                j.dataSet.refresh();
            } catch (...) {
                // The data set shows the rows at its next refresh.
            }
            for (const QString &archive : finished)
                CopyLogToStations(dm, archive);
            return alreadyArchived;
        }

        // The rows up to the last one now are copied into the archive, which is synced and renamed
        // before exactly those rows (by row id) are deleted in one transaction: a failure anywhere
        // leaves every row in the journal, and rows added meanwhile stay for the next archive.
        rows = database.scalar(QStringLiteral("select count(*) from \"%1\"").arg(table)).toInt();
        if (rows == 0) {
            j.count = 0;
            return 0;
        }
        const qint64 lastRow =
            database.scalar(QStringLiteral("select max(rowid) from \"%1\"").arg(table)).toLongLong();
        rows = database
                   .scalar(QStringLiteral("select count(*) from \"%1\" where rowid <= :PLast").arg(table),
                           {{QStringLiteral("PLast"), lastRow}})
                   .toInt();
        QDateTime first = database
                              .scalar(QStringLiteral("select \"%1\" from \"%2\" order by rowid limit 1")
                                          .arg(QString::fromLatin1(j.timeField), table))
                              .toDateTime();
        if (!first.isValid())
            first = sys::Clock::now();
        QString why;
        const QString base =
            archiveBaseFor(folder, MakeLogFileName(QString::fromLatin1(j.prefix), first), &why);
        if (base.isEmpty())
            throw db::DbError(db::ErrorCategory::Io, why);
        target = folder + base + QStringLiteral(".jq");
        part = target + QStringLiteral(".part");

        // The stand-alone table: the journal's structure, none of its rows yet.
        db::TableDef def = database.tableDef(table);
        def.initialRows.clear();
        def.passwordProtected = false;
        for (const char *suffix : {"", "-wal", "-shm", "-journal"})
            QFile::remove(part + QLatin1String(suffix));
        db::Database::openFile(part, true)->createTable(def, false);
        const int copied = db::copyRowsToFile(database, def.name, part, lastRow);
        if (copied != rows)
            throw db::DbError(db::ErrorCategory::Io,
                              QStringLiteral("the archive holds %1 of %2 rows").arg(copied).arg(rows));
        if (!SyncFile(part))
            throw db::DbError(db::ErrorCategory::Io, QStringLiteral("the archive cannot be written"));
        mark = markOf(folder, base);
        if (!writeMark(mark, def.name, lastRow))
            throw db::DbError(db::ErrorCategory::Io, QStringLiteral("the rotation mark cannot be written"));
        if (!QFile::rename(part, target))
            throw db::DbError(db::ErrorCategory::Io, QStringLiteral("the archive cannot be written"));
        renamed = true;
        SyncFile(folder);
        maybeKill();
        db::Transaction tx(database);
        database.exec(QStringLiteral("delete from \"%1\" where rowid <= :PLast").arg(table),
                      {{QStringLiteral("PLast"), lastRow}});
        tx.commit();
        QFile::remove(mark);
        SyncFile(folder);
    } catch (const std::exception &e) {
        for (const char *suffix : {"", "-wal", "-shm", "-journal"})
            QFile::remove(part + QLatin1String(suffix));
        if (renamed)
            QFile::remove(target); // the rows stay in the journal: no second copy of them
        if (!mark.isEmpty())
            QFile::remove(mark);
        // One error row for a series of failures; the next try waits until the logs folder has room
        // for the archive, so a full disk does not cost a try (and a row) per event.
        if (j.failedTries++ == 0)
            WriteErrorRow(
                QStringLiteral("Журнал %1 не архивирован: %2").arg(table, QString::fromUtf8(e.what())));
        WaitForRoom(roomKey(table), folder, archiveBytes(database, table),
                    [again = j.again, module = QPointer<TVeskDataModule>(&dm)] {
                        if (module && !Closing)
                            (module.data()->*again)();
                    });
        try {
            j.dataSet.refresh();
        } catch (...) {
            // The data set shows the rows at its next refresh.
        }
        return 0;
    }
    if (j.failedTries > 0)
        WriteErrorRow(QStringLiteral("Журнал %1 архивирован (неудачных попыток перед этим: %2)")
                          .arg(table)
                          .arg(j.failedTries));
    j.failedTries = 0;
    j.count = 0;
    try {
        j.dataSet.refresh();
    } catch (...) {
        // The data set shows the rows at its next refresh.
    }
    CopyLogToStations(dm, QFileInfo(target).fileName());
    return rows;
}

} // namespace

std::shared_ptr<db::Database> SharedFolderDatabase()
{
    if (auto database = EventDatabase())
        return database;
    return OpenSharedFolder(ProgramFolder(), QString::fromLatin1(schema::VeskFolder));
}

QString LastRotationWaitText()
{
    return lastWaitText;
}

QString MakeLogFileName(const QString &prefix, const QDateTime &time)
{
    QString stamp = time.toString(QStringLiteral("dd.MM.yyyy")) + time.toString(QStringLiteral("H:mm:ss"));
    stamp.remove(QLatin1Char('.')).remove(QLatin1Char(':'));
    return prefix + stamp;
}

QString LogsFolder()
{
    return ProgramFolder() + QStringLiteral("logs/");
}

bool SyncFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool CopyFileThroughPart(const QString &source, const QString &target, QString *why)
{
    auto fail = [why](const QString &text) {
        if (why)
            *why = text;
        return false;
    };
    const QString folder = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("папка %1 не создана").arg(folder));
    const QString part = target + QStringLiteral(".part");
    QFile in(source), out(part);
    if (!in.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("%1 не читается").arg(source));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(QStringLiteral("%1 не записывается").arg(part));
    bool ok = true;
    int blocks = 0;
    while (ok) {
        const QByteArray block = in.read(16384);
        if (block.isEmpty())
            break;
        ok = out.write(block) == block.size();
        if (++blocks % 64 == 0)
            sys::processEventsFor(0);
    }
    ok = ok && in.error() == QFileDevice::NoError && out.flush();
    out.close();
    ok = ok && out.error() == QFileDevice::NoError && SyncFile(part);
    if (ok) {
        QFile::remove(target);
        ok = QFile::rename(part, target);
    }
    if (!ok) {
        QFile::remove(part);
        return fail(QStringLiteral("%1 не записан").arg(target));
    }
    SyncFile(folder);
    return true;
}

bool SafeSharedFolder(const QString &folder, QString *why)
{
    auto refuse = [why](const QString &text) {
        if (why)
            *why = text;
        return false;
    };
    if (!ValidArchiverPath(folder))
        return refuse(QStringLiteral("недопустимый путь"));
    if (!QDir::isAbsolutePath(folder))
        return refuse(QStringLiteral("путь не абсолютный"));
    const QStringList parts = folder.split(QRegularExpression(QStringLiteral("[/\\\\]")));
    if (parts.contains(QStringLiteral("..")))
        return refuse(QStringLiteral("путь содержит \"..\""));
    const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    auto within = [&clean](const QString &work) {
        const QString w = QDir::cleanPath(work);
        const QString canon = QFileInfo(w).canonicalFilePath();
        const QString cleanCanon = QFileInfo(clean).canonicalFilePath();
        for (const QString &base : {w, canon}) {
            if (base.isEmpty())
                continue;
            for (const QString &c : {clean, cleanCanon})
                if (!c.isEmpty() && (c == base || c.startsWith(base + QLatin1Char('/'))))
                    return true;
        }
        return false;
    };
    for (const char *work : {"VeskDB", "LocalNetDB"})
        if (within(ProgramFolder() + QString::fromLatin1(work)))
            return refuse(QStringLiteral("рабочая папка базы данных"));
    if (!ServerPath.isEmpty())
        for (const char *work : {"VeskDB", "LocalNetDB"})
            if (within(ServerPath + QString::fromLatin1(work)))
                return refuse(QStringLiteral("рабочая папка базы данных"));
    return true;
}

int CopyLogToStations(TVeskDataModule &dm, const QString &fileName)
{
    const QString source = LogsFolder() + fileName;
    int served = 0;
    try {
        db::Table rows(dm.TraficDB, QStringLiteral("HandlerList"));
        rows.open();
        struct Target {
            QString dir, computer;
        };
        QVector<Target> targets;
        for (rows.first(); !rows.eof(); rows.next())
            if (rows.boolean(QStringLiteral("Handler")))
                targets.push_back({rows.text(QStringLiteral("LogsDir")).trimmed(),
                                   rows.text(QStringLiteral("WorkStation")).left(30)});
        rows.close();
        const QString own = ComputerName.left(30);
        for (const Target &t : targets) {
            if (t.computer.compare(own, Qt::CaseInsensitive) == 0 || t.dir.isEmpty())
                continue; // this computer, or a workstation that keeps no archives
            QString why;
            if (!SafeSharedFolder(t.dir, &why)) {
                WriteErrorRow(QStringLiteral("Архив %1 не скопирован на %2 (%3): %4")
                                  .arg(fileName, t.computer, t.dir, why));
                continue;
            }
            const QString target = QDir::cleanPath(t.dir) + QLatin1Char('/') + fileName;
            if (QFileInfo(target).absoluteFilePath() == QFileInfo(source).absoluteFilePath())
                continue;
            if (CopyFileThroughPart(source, target, &why))
                ++served;
            else
                WriteErrorRow(
                    QStringLiteral("Архив %1 не скопирован на %2: %3").arg(fileName, t.computer, why));
        }
    } catch (const std::exception &e) {
        WriteErrorRow(QStringLiteral("Архив %1 не скопирован на рабочие станции: %2")
                          .arg(fileName, QString::fromUtf8(e.what())));
    }
    return served;
}

// ---------------------------------------------------------------- archive index

int TLogArchiveIndex::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

int TLogArchiveIndex::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 4;
}

QVariant TLogArchiveIndex::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows_.size() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return QVariant();
    const LogArchiveRow &r = rows_[index.row()];
    switch (index.column()) {
    case 0:
        return r.TypeL;
    case 1:
        return r.Name;
    case 2:
        return r.FE;
    default:
        return r.LE;
    }
}

QVariant TLogArchiveIndex::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 3)
        return QVariant();
    static const char *names[] = {"TypeL", "Name", "FE", "LE"};
    return QString::fromLatin1(names[section]);
}

void TLogArchiveIndex::setRows(QVector<LogArchiveRow> rows)
{
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

TLogArchiveIndex &SILLTbl()
{
    static TLogArchiveIndex index;
    return index;
}

void ScanLogArchives()
{
    // A file is told about once per process, not at every scan.
    static QSet<QString> told;
    auto tell = [](const QString &key, const QString &text) {
        if (!told.contains(key)) {
            told.insert(key);
            WriteErrorRow(text);
        }
    };
    QVector<LogArchiveRow> rows;
    const QDir folder(LogsFolder());
    QStringList others;
    const QStringList archives = journal::ArchiveFiles(folder.path(), &others);
    for (const QString &name : others)
        tell(folder.filePath(name) + QStringLiteral("\nname"),
             QStringLiteral("Файл %1 папки архивов не архив журнала: имя не по правилу или не обычный файл")
                 .arg(name));
    // An archive read before is not opened again while its size and time stay the same.
    struct Known {
        qint64 size;
        QDateTime modified;
        LogArchiveRow row;
    };
    static QHash<QString, Known> known;
    for (const QString &name : archives) {
        const QString path = folder.filePath(name);
        const QFileInfo info(path);
        const auto seen = known.constFind(path);
        if (seen != known.constEnd() && seen->size == info.size() && seen->modified == info.lastModified()) {
            rows.push_back(seen->row);
            continue;
        }
        try {
            const db::TableDef *layout = schema::findTable(journal::JournalOfArchive(name));
            if (!layout)
                throw db::DbError(db::ErrorCategory::NotFound, QStringLiteral("no journal layout"));
            std::shared_ptr<db::Database> archive;
            const db::TableDef def = journal::CheckArchive(path, *layout, &archive);
            LogArchiveRow row;
            row.TypeL = name.left(1);
            row.Name = name;
            const QString field =
                row.TypeL == QLatin1String("E") ? QStringLiteral("EventTime") : QStringLiteral("DateEvent");
            const QString sql = QStringLiteral("select \"%1\" from \"%2\" order by rowid %3 limit 1");
            row.FE = archive->scalar(sql.arg(field, def.name, QStringLiteral("asc"))).toDateTime();
            row.LE = archive->scalar(sql.arg(field, def.name, QStringLiteral("desc"))).toDateTime();
            rows.push_back(row);
            known.insert(path, {info.size(), info.lastModified(), row});
        } catch (const std::exception &e) {
            known.remove(path);
            tell(path + QLatin1Char('\n') + QString::number(info.size()) + QLatin1Char('\n') +
                     QString::number(info.lastModified().toMSecsSinceEpoch()),
                 QStringLiteral("Архив журнала %1 не читается: %2").arg(name, QString::fromUtf8(e.what())));
        }
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const LogArchiveRow &a, const LogArchiveRow &b) { return a.FE < b.FE; });
    SILLTbl().setRows(std::move(rows));
}

// ---------------------------------------------------------------- the two journals

void TVeskDataModule::RotateEventsJournal()
{
    rotateJournal(*this, {"Events", "EventTime", "E",
                          "Очистка журнала регистрации извещений. Подождите, пожалуйста...", EvntsCount,
                          EvntsTbl, EvntsRotationFailures, &TVeskDataModule::RotateEventsJournal});
}

void TVeskDataModule::RotateCeJournal()
{
    const int archived =
        rotateJournal(*this, {"Ce", "DateEvent", "C", "Очистка журнала обработки. Подождите, пожалуйста...",
                              CECount, CETbl, CERotationFailures, &TVeskDataModule::RotateCeJournal});
    CeRowsAdded(-archived);
}

} // namespace halvorne
