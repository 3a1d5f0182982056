// The archive index and the journal selection into the workstation's own mCE.
#include "workstation/data/Selection.h"

#include "common/JournalArchive.h"
#include "common/Schema.h"
#include "platform/db/Backend.h"
#include "platform/db/Error.h"
#include "platform/db/Sql.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariantList>
#include <algorithm>
#include <cstdint>

namespace ws
{

namespace
{

// Throws for a name the schema lacks. Both callers run it inside a try block, so an unknown
// journal costs one skipped archive and not the whole run.
const db::TableDef &journalDef(const QString &name)
{
    const db::TableDef *def = schema::findTable(name);
    if (!def)
        throw db::DbError(db::ErrorCategory::NotFound, QStringLiteral("Нет описания таблицы ") + name);
    return *def;
}

// A null or unreadable time becomes the zero time, so the archive still gets its index row and
// sorts first.
QDateTime storedTime(const QVariant &v)
{
    const QDateTime t = db::fromStorage(db::FieldType::DateTime, v).toDateTime();
    return t.isValid() ? t : ZeroTime();
}

} // namespace

QDateTime ZeroTime()
{
    return QDateTime(QDate(1899, 12, 30), QTime(0, 0));
}

// Failures are caught file by file, and a row is added only after its last read, so an archive
// that fails halfway leaves no partial entry.
std::vector<LogArchive> ScanLogArchives(const QString &logsFolder,
                                        const std::function<void(const QString &)> &log)
{
    std::vector<LogArchive> rows;
    QStringList others;
    const QStringList files = journal::ArchiveFiles(logsFolder, &others);
    for (const QString &other : others)
        if (log)
            log(QStringLiteral("Файл ") + other + QStringLiteral(" пропущен: имя не по правилу архивов"));
    for (const QString &name : files) {
        const QString path = QDir(logsFolder).filePath(name);
        try {
            const QString journalName = journal::JournalOfArchive(name);
            std::shared_ptr<db::Database> archive;
            // The table is named by the archive's own schema, whatever the file is called.
            const db::TableDef def = journal::CheckArchive(path, journalDef(journalName), &archive);
            const QString time = journalName == QLatin1String("Events") ? QStringLiteral("EventTime")
                                                                        : QStringLiteral("DateEvent");
            // The ordering stands last on purpose: adding " limit 1" gives the first stored row
            // and " desc limit 1" the last. These are the ends of the stored order, not the
            // smallest and largest time.
            const QString from = QStringLiteral("select %1 from %2 order by rowid")
                                     .arg(db::quoteId(time), db::quoteId(def.name));
            LogArchive row;
            row.TypeL = name.left(1);
            row.Name = name;
            row.FE = row.LE = ZeroTime();
            if (archive->scalar(QStringLiteral("select count(*) from %1").arg(db::quoteId(def.name)))
                    .toInt() > 0) {
                row.FE = storedTime(archive->scalar(from + QStringLiteral(" limit 1")));
                row.LE = storedTime(archive->scalar(from + QStringLiteral(" desc limit 1")));
            }
            rows.push_back(row);
        } catch (const db::DbError &e) {
            if (log)
                log(QStringLiteral("Архив ") + name + QStringLiteral(" пропущен: ") + e.message());
        } catch (const std::exception &e) {
            if (log)
                log(QStringLiteral("Архив ") + name + QStringLiteral(" пропущен: ") +
                    QString::fromLocal8Bit(e.what()));
        }
    }
    // Run reads the archives in this order, so it decides which ones the row budget reaches. The
    // stable sort keeps archives of equal FE, empty ones among them, in file-list order.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const LogArchive &a, const LogArchive &b) { return a.FE < b.FE; });
    return rows;
}

QString SelectionTypeCondition(int selType)
{
    switch (selType) {
    case 0:
        return QStringLiteral("\"TypeEventRef\" in (4, 8)");
    case 1:
        return QStringLiteral("\"TypeEventRef\" = 1");
    case 2:
        return QStringLiteral("\"TypeEventRef\" in (64, 512, 1024, 2048, 4096)");
    case 3:
        // True for every row, so that Run can still join its further tests on with " and".
        return QStringLiteral("1 = 1");
    case 4:
        // The brackets hold the "or" together: without them the object and period tests that Run
        // appends would bind to the second half alone, and every row of type 16 would pass.
        return QStringLiteral("(\"TypeEventRef\" = 16 or \"Event\" = 'P00')");
    case 5:
        return QStringLiteral("\"TypeEventRef\" = 2");
    default:
        throw db::DbError(db::ErrorCategory::General,
                          QStringLiteral("Неизвестный тип выборки %1").arg(selType));
    }
}

// Only text with no characters at all gives -1, which Run takes as no object filter. " 17 " gives
// 17, while "abc" or blanks alone give 0, and Run then filters on object 0.
int SelectionObjectNumber(const QString &text)
{
    if (text.isEmpty())
        return -1;
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    return ok ? n : 0;
}

TSelection::TSelection(QString localWork, QString logsFolder)
    : localWork_(std::move(localWork)), logs_(std::move(logsFolder))
{
}

QString TSelection::tableFile() const
{
    return QDir(localWork_).filePath(QStringLiteral("mCE.db"));
}

void TSelection::makeTable(bool compact)
{
    // The handle held here is let go first, since an open file may refuse to be deleted, as on
    // Windows.
    own_.reset();
    const QString file = tableFile();
    QDir().mkpath(localWork_);
    if (compact && QFileInfo::exists(file)) {
        // The compact build keeps the file and takes its rows away.
        own_ = db::Database::openFile(file);
        // A failed delete is only shown through box and does not end the run; a failed open,
        // outside this block, does.
        try {
            db::Transaction tx(*own_);
            own_->exec(QStringLiteral("delete from \"mCE\""));
            tx.commit();
        } catch (const std::exception &) {
            if (box)
                box(QStringLiteral("delete mCE"), QStringLiteral("delete fault"));
        }
        return;
    }
    // Made anew from the reference copy; a file that cannot go is opened and emptied instead.
    QFile::remove(file + QStringLiteral("-journal"));
    // True also when there was no file to begin with. It decides below whether a failure may fall
    // back to the old file.
    const bool removed = !QFileInfo::exists(file) || QFile::remove(file);
    try {
        auto reference = db::Database::openFolder(QDir(localWork_).filePath(QStringLiteral("Src")));
        own_ = db::Database::openFile(file, true);
        own_->copyFromReference(*reference, QStringLiteral("mCE"));
    } catch (const db::DbError &) {
        own_.reset();
        // With the old file gone there is nothing to fall back on, so the failure goes up to Run.
        // Otherwise the file that could not be removed is opened as it stands and its rows are
        // deleted.
        if (removed || !QFileInfo::exists(file))
            throw;
        own_ = db::Database::openFile(file);
        own_->exec(QStringLiteral("delete from \"mCE\""));
    }
}

int TSelection::rowCount() const
{
    return own_ ? own_->scalar(QStringLiteral("select count(*) from \"mCE\"")).toInt() : 0;
}

// Returns the rows read, not the rows stored, because Run charges that number against its budget.
// With 40000 left, a source giving 15000 rows of which 20 are refused returns 15000, adds 20 to
// failedRows and leaves 25000 for the next source.
int TSelection::copyRows(db::Database &source, const QString &from, const QVariantMap &params, int budget,
                         SelectionOutcome &out, const QString &sourceName)
{
    const db::TableDef dest = own_->tableDef(QStringLiteral("mCE"));
    QStringList names, marks;
    for (const db::FieldDef &f : dest.fields) {
        names << db::quoteId(f.name);
        marks << QStringLiteral("?");
    }
    // Fields by name: the journal's order is not the selection table's.
    const QString sql =
        QStringLiteral("select ") + names.join(QStringLiteral(", ")) + QStringLiteral(" from ") + from;
    int read = 0;
    QStringList dropped;
    {
        db::Transaction tx(*own_);
        // The source is read through its own connection (an archive file, or the live journal in
        // either backend); the rows go into the selection table's file through its connection.
        db::StatementPtr rows = source.connection().prepare(sql, false);
        QVariantMap bound = params;
        // Both callers end their `from` text with "limit :PLimit", so the source itself stops at
        // what is left of the budget; the loop below keeps to the same bound.
        bound.insert(QStringLiteral("PLimit"), budget);
        rows->bindAll(bound);
        db::StatementPtr insert = own_->connection().prepare(
            QStringLiteral("insert into \"mCE\" (%1) values (%2)")
                .arg(names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
            false);
        const int fields = int(dest.fields.size());
        QVariantList values(fields);
        while (read < budget && rows->step()) {
            ++read;
            QString why;
            bool ok = true;
            for (int i = 0; i < fields && ok; ++i) {
                values[i] = rows->column(i);
                ok = journal::ValueFits(dest.fields[size_t(i)], values[i], &why);
            }
            if (ok) {
                insert->reset();
                // Parameters are numbered from 1, columns from 0.
                for (int i = 0; i < fields; ++i)
                    insert->bind(i + 1, values[i]);
                try {
                    insert->step();
                } catch (const db::DbError &e) {
                    // A row the table refuses (a key, a size) is left out; a failing file is not.
                    if (e.category() == db::ErrorCategory::Io)
                        throw;
                    why = e.message();
                    ok = false;
                }
                insert->reset();
            }
            if (!ok) {
                ++out.failedRows;
                // The log line names ten rows at most, while failedRows counts each one.
                if (dropped.size() < 10)
                    dropped << QStringLiteral("строка %1: %2").arg(read).arg(why);
            }
        }
        rows->reset();
        // One commit covers the whole source. An exception leaves before it, and also before Run
        // has lowered the budget.
        tx.commit();
    }
    if (!dropped.isEmpty() && log)
        log(QStringLiteral("Выборка из ") + sourceName + QStringLiteral(": не скопированы ") +
            dropped.join(QStringLiteral("; ")));
    return read;
}

// Ends early, with made still false, when the table cannot be made or selType is unknown. After
// that, a source that cannot be read costs a log line only, and made becomes true even if none
// could be read.
SelectionOutcome TSelection::Run(const SelectionParams &p)
{
    SelectionOutcome out;
    // 4. The archive index and a selection table of no rows.
    index_ = ScanLogArchives(logs_, log);
    try {
        makeTable(p.compact);
    } catch (const std::exception &e) {
        own_.reset();
        // An empty what() gives way to "mCE", so the failure still has a text; for a DbError its
        // own message then replaces either.
        out.failure = e.what()[0] ? QString::fromLocal8Bit(e.what()) : QStringLiteral("mCE");
        if (const auto *dbe = dynamic_cast<const db::DbError *>(&e))
            out.failure = dbe->message();
        return out;
    }
    // 5. The period.
    const QDate end = p.end < p.begin ? p.begin : p.end;
    // Both days count in full: a begin of 5 March with an end of 3 March becomes 5 March alone,
    // from 00:00:00.000 to 23:59:59.999.
    const QDateTime start(p.begin, QTime(0, 0));
    const QDateTime stop(end, QTime(23, 59, 59, 999));
    QString condition;
    try {
        condition = SelectionTypeCondition(p.selType);
    } catch (const db::DbError &e) {
        out.failure = e.message();
        return out;
    }
    if (p.objectNumber >= 0)
        condition += QStringLiteral(" and \"ObjRef\" = :PUsers");
    condition += QStringLiteral(" and \"DateEvent\" >= :PDateB and \"DateEvent\" <= :PDateE");
    QVariantMap params{{QStringLiteral("PDateB"), db::isoDateTime(start)},
                       {QStringLiteral("PDateE"), db::isoDateTime(stop)}};
    // Bound only when the condition names it, so this test must stay the same as the one above.
    if (p.objectNumber >= 0)
        params.insert(QStringLiteral("PUsers"), p.objectNumber);

    int budget = kRowBudget;
    // 6. The archives, oldest first; those wholly outside the period are not opened.
    for (const LogArchive &a : index_) {
        if (budget <= 0)
            break;
        // An archive reaching into the period is kept. For 5 to 6 March, one running from 1 March
        // to noon on 5 March is read, one ending on 4 March is not. Empty archives, with both
        // times in 1899, drop out by the same test.
        if (a.TypeL == QLatin1String("E") || (a.FE <= start && a.LE <= start) || a.FE > stop)
            continue;
        if (progress)
            progress(rowCount());
        // progress may let the window handle its messages, and a Close() called from there drops
        // the table.
        if (!own_)
            break;
        try {
            // The archive is read through a connection of its own, whatever backend the live
            // tables are on.
            std::shared_ptr<db::Database> archive;
            const db::TableDef def = journal::CheckArchive(QDir(logs_).filePath(a.Name),
                                                           journalDef(QStringLiteral("Ce")), &archive);
            // Newest rows come first, so when the limit cuts an archive short, its oldest matching
            // rows are the ones left out.
            const QString from = db::quoteId(def.name) + QStringLiteral(" where ") + condition +
                                 QStringLiteral(" order by \"DateEvent\" desc limit :PLimit");
            budget -= copyRows(*archive, from, params, budget, out, a.Name);
            out.archivesRead << a.Name;
        } catch (const db::DbError &e) {
            if (log)
                log(QStringLiteral("Архив ") + a.Name + QStringLiteral(" пропущен: ") + e.message());
        } catch (const std::exception &e) {
            if (log)
                log(QStringLiteral("Архив ") + a.Name + QStringLiteral(" пропущен: ") +
                    QString::fromLocal8Bit(e.what()));
        }
    }
    // 7. The live journal.
    if (budget > 0 && live) {
        if (progress)
            progress(rowCount());
        try {
            const QString table = live->resolveTable(QStringLiteral("Ce"));
            const QString from = db::quoteId(table) + QStringLiteral(" where ") + condition +
                                 QStringLiteral(" order by \"DateEvent\" desc limit :PLimit");
            // The live journal comes last and gets only what the archives left of the budget.
            budget -= copyRows(*live, from, params, budget, out, QStringLiteral("CE"));
        } catch (const db::DbError &e) {
            if (log)
                log(QStringLiteral("Журнал CE не прочитан: ") + e.message());
        } catch (const std::exception &e) {
            if (log)
                log(QStringLiteral("Журнал CE не прочитан: ") + QString::fromLocal8Bit(e.what()));
        }
    }
    out.made = true;
    out.rows = rowCount();
    // Reading exactly 40000 rows counts as exhausted too, even if no further row matched.
    out.budgetExhausted = budget <= 0;
    if (progress)
        progress(out.rows);
    return out;
}

void TSelection::OpenResult(db::Query &query, bool ascending) const
{
    // Closed before the table is tested, so without a table the query stays closed and shows no
    // earlier result.
    query.close();
    if (!own_)
        return;
    query.setDatabase(own_);
    // A sort direction cannot be a bound parameter, so it goes in as a macro limited to the two
    // texts listed below. rowid settles the order of rows with equal times.
    query.setSql(QStringLiteral("select * from \"mCE\" order by %POrder, rowid"));
    query.setMacroAllowList(QStringLiteral("POrder"),
                            {QStringLiteral("DateEvent Desc"), QStringLiteral("DateEvent Asc")});
    query.setMacro(QStringLiteral("POrder"),
                   ascending ? QStringLiteral("DateEvent Asc") : QStringLiteral("DateEvent Desc"));
    query.open();
}

void TSelection::Empty()
{
    try {
        // A file left by an earlier run is opened to be emptied; a missing one is not created.
        if (!own_ && QFileInfo::exists(tableFile()))
            own_ = db::Database::openFile(tableFile());
        if (own_)
            own_->exec(QStringLiteral("delete from \"mCE\""));
    } catch (...) {
        // Emptied again by the next selection; nothing else reads the table.
    }
}

} // namespace ws
