/*
 * Gathers journal rows for one printed protocol into a private scratch database and lays them out
 * as a report. A SpyQuery carries the kind, the period and the optional object; conditionParams
 * turns it into the parameters of one fixed condition that is used for the archives and for the
 * live journal alike. SpyCollection makes the scratch table, collect fills it within a row budget,
 * and rows reads it back with the names and addresses of the objects, ready for SpyReport.
 * Archives are picked by the times of their first and last rows, so one outside the period is not
 * searched.
 */
#include "workstation/data/SpyProtocol.h"

#include "common/JournalArchive.h"
#include "common/Schema.h"
#include "platform/db/Backend.h"
#include "platform/db/Database.h"
#include "platform/db/Error.h"
#include "platform/db/Query.h"
#include "platform/db/Sql.h"

#include <QDir>
#include <QHash>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>

namespace ws
{

namespace
{

// The position in this array is the kind number that SpyTitle, SpyTypes and SpyShowsGroupColumns
// switch on, so a reordered or inserted item needs the same change in those three.
const char *const kKinds[] = {"Тревоги", "Заявки", "Постановка/Снятие", "Все", "Пожар"};
constexpr int kKindCount = 5;

// The text stays the same for every query; two switches turn parts of it off. PE3 = 0 makes the
// type test true for all rows, and PO1 = 0 does the same for the object test. Both bounds of the
// period are included by "between".
const QString kCondition = QStringLiteral("((\"TypeEventRef\" = :PE1) or (\"TypeEventRef\" = :PE2) or (0 = "
                                          ":PE3)) and ((\"ObjRef\" = :PO) or (0 = :PO1)) "
                                          "and (\"DateEvent\" between :PFE and :PLE)");

const db::TableDef &journalDef()
{
    // Looked up at the first call and kept, since the layout is needed for each archive checked.
    static const db::TableDef def = [] {
        const db::TableDef *t = schema::findTable(QStringLiteral("Ce"));
        return t ? *t : db::TableDef{};
    }();
    return def;
}

QVariantMap conditionParams(const SpyQuery &q)
{
    // The condition has room for two types, PE1 and PE2; a kind with a third one would need
    // another parameter. Kind 2 gives PE1 = 4, PE2 = 8, PE3 = 1, while kind 3 has no types and
    // gives PE3 = 0, which lets all types through. An absent object gives PO1 = 0, so object
    // number 0 can still be asked for as a number of its own.
    const QList<int> types = SpyTypes(q.kind);
    return {
        {QStringLiteral("PE1"), types.value(0, 0)},       {QStringLiteral("PE2"), types.value(1, 0)},
        {QStringLiteral("PE3"), types.isEmpty() ? 0 : 1}, {QStringLiteral("PO"), q.object.value_or(0)},
        {QStringLiteral("PO1"), q.object ? 1 : 0},        {QStringLiteral("PFE"), db::isoDateTime(q.start)},
        {QStringLiteral("PLE"), db::isoDateTime(q.end)}};
}

} // namespace

QStringList SpyKindItems()
{
    QStringList out;
    for (const char *k : kKinds)
        out << QString::fromUtf8(k);
    return out;
}

QString SpyTitle(int kind)
{
    // An unknown kind has no title and gives an empty string.
    switch (kind) {
    case 0:
        return QStringLiteral("Отчет о тревожных сообщениях");
    case 1:
        return QStringLiteral("Отчет о заявках");
    case 2:
        return QStringLiteral("Отчет о постановках/снятиях");
    case 3:
        return QStringLiteral("Отчет о всех извещениях");
    case 4:
        return QStringLiteral("Отчет о извещениях \"Пожар\"");
    default:
        return QString();
    }
}

bool SpyShowsGroupColumns(int kind)
{
    return kind == 0 || kind == 3;
}

QList<int> SpyTypes(int kind)
{
    // Values of TypeEventRef. 4 and 8 are the values that the workstation's refresh tick reports
    // as set under guard and taken off guard. Kind 3 and unknown kinds fall to the empty list,
    // which means no restriction by type.
    switch (kind) {
    case 0:
        return {schema::typebit::Alarm};
    case 1:
        return {64};
    case 2:
        return {4, 8};
    case 4:
        return {2};
    default:
        return {};
    }
}

QString SpyConfirmText(const QDateTime &start, const QDateTime &end)
{
    return QStringLiteral("Протокол с ") + report::timeText(start.time()) + QLatin1Char(' ') +
           report::dateText(start.date()) + QStringLiteral("\n\r               по ") +
           report::timeText(end.time()) + QLatin1Char(' ') + report::dateText(end.date());
}

QString SpyConfirmCaption()
{
    return QStringLiteral("Печать протокола");
}

SpyObjectAnswer ParseSpyObjectAnswer(const QString &text, bool confirmed)
{
    // The three accepted outcomes differ in `object`: a cancelled box gives 1000, a blank answer
    // leaves it unset for all objects, and " 25 " gives 25 after trimming. "12a" fails the
    // conversion, as does a number too large for an int, and comes back with ok = false and the
    // text for the operator.
    SpyObjectAnswer a;
    if (!confirmed) {
        a.object = 1000;
        return a;
    }
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return a;
    bool ok = false;
    const int n = trimmed.toInt(&ok);
    if (!ok) {
        a.ok = false;
        a.error = QStringLiteral("'%1' не является целым числом.").arg(trimmed);
        return a;
    }
    a.object = n;
    return a;
}

QString SpyBudgetText()
{
    return QStringLiteral("Превышено максимально-допустимое число записей в выборке.");
}

QString SpyBudgetCaption()
{
    return QStringLiteral("Создание выборки");
}

QString SpyBadPeriodText()
{
    return QStringLiteral("Конец периода раньше его начала: в протокол не выбрано ни одной записи.");
}

QList<SpyArchive> SpyArchiveIndex(const QString &folder, QStringList *skipped)
{
    QList<SpyArchive> out;
    if (folder.isEmpty())
        return out;
    const QDir dir(folder);
    for (const QString &name : journal::ArchiveFiles(folder)) {
        // Archives of other journals share the folder, so they are passed over without being
        // counted as skipped.
        if (journal::JournalOfArchive(name) != QLatin1String("Ce"))
            continue;
        try {
            std::shared_ptr<db::Database> opened;
            // Checks the layout against the journal's definition and hands back the open
            // connection, which lasts only for this pass of the loop; collect opens the archive
            // again.
            const db::TableDef t = journal::CheckArchive(dir.filePath(name), journalDef(), &opened);
            SpyArchive a;
            a.name = name;
            const QString table = db::quoteId(t.name);
            // First and last go by rowid, the order of storing, and not by the smallest and
            // largest DateEvent. The period test therefore relies on archives that hold their rows
            // in time order. With no rows the time stays invalid.
            a.first =
                db::fromStorage(db::FieldType::DateTime,
                                opened->scalar(QStringLiteral("select \"DateEvent\" from %1 order by rowid "
                                                              "limit 1")
                                                   .arg(table)))
                    .toDateTime();
            a.last =
                db::fromStorage(db::FieldType::DateTime,
                                opened->scalar(QStringLiteral("select \"DateEvent\" from %1 order by rowid "
                                                              "desc limit 1")
                                                   .arg(table)))
                    .toDateTime();
            out << a;
        } catch (const std::exception &) {
            // One archive that fails leaves the index without it but does not stop the others. The
            // entry is added after both times were read, so no half-filled one gets in.
            if (skipped)
                *skipped << name;
        }
    }
    // The order decides which archives use up the budget first. Two empty archives compare as
    // equal, which keeps the comparison consistent, and the stable sort leaves them in the order
    // they were listed.
    std::stable_sort(out.begin(), out.end(), [](const SpyArchive &a, const SpyArchive &b) {
        // An empty archive (no time) sorts first, as a time of 0 does.
        if (!a.first.isValid() || !b.first.isValid())
            return !a.first.isValid() && b.first.isValid();
        return a.first < b.first;
    });
    return out;
}

bool SpyArchiveInPeriod(const SpyArchive &a, const QDateTime &start, const QDateTime &end)
{
    // An empty archive has the times 0: before any start.
    const bool firstBefore = !a.first.isValid() || a.first <= start;
    // For a period of days 10 to 20, an archive of days 1 to 5 has both times before the start and
    // is left out; one of days 5 to 15 passes both tests; one of days 25 to 30 fails the last test
    // because it begins after the end. An empty archive counts as before on both sides and is left
    // out for any period.
    const bool lastBefore = !a.last.isValid() || a.last <= start;
    if (firstBefore && lastBefore)
        return false;
    return !(a.first.isValid() && a.first > end);
}

SpyCollection::SpyCollection(std::shared_ptr<db::Database> database) : db_(std::move(database))
{
    // The counter is shared by all collections of the process and is atomic, so two of them never
    // get the same table name.
    static std::atomic<int> runs{0};
    table_ = QStringLiteral("SpyRun%1").arg(++runs);
    QStringList columns;
    // The scratch table takes its columns from the journal's definition, and the same names in
    // fields_ drive the copying by name. A field added to the definition thus reaches both
    // together.
    for (const db::FieldDef &f : journalDef().fields) {
        fields_ << f.name;
        columns << db::quoteId(f.name) + QLatin1Char(' ') + db::declaredType(f);
    }
    folder_ = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("spy-XXXXXX")));
    if (!folder_->isValid())
        throw db::DbError(db::ErrorCategory::Io,
                          QStringLiteral("Нет временной папки для выборки: %1").arg(folder_->errorString()));
    scratch_ = db::Database::openFile(folder_->filePath(QStringLiteral("spy.db")), true);
    scratch_->exec(QStringLiteral("create table %1 (%2)").arg(db::quoteId(table_), columns.join(", ")));
}

// Defined here and not in the header, where QTemporaryDir is only declared: the unique_ptr needs
// the complete type to delete it.
SpyCollection::~SpyCollection()
{
    // The file goes with its folder, after its connection is closed.
    scratch_.reset();
}

SpyCollection::Result SpyCollection::collect(const SpyQuery &query, const QString &logsFolder, int budget)
{
    Result r;
    // Refused before any archive is opened; the caller sees badPeriod with no rows and no sources.
    if (query.end < query.start) {
        r.badPeriod = true;
        return r;
    }
    const QVariantMap params = conditionParams(query);
    // Rows that may still be taken; it carries over from one source to the next. The scratch table
    // is not emptied here, so a second call on the same object would add to the rows of the first.
    int left = budget;
    const QString datesField = QStringLiteral("DateEvent");
    // The archives are opened (and checked) before the transaction begins.
    const QList<SpyArchive> index = SpyArchiveIndex(logsFolder);
    db::Transaction tx(*scratch_);
    // Each source is asked for one row beyond what is left: that row only tells that the budget is
    // used up, and is taken out again.
    auto account = [&](int copied) {
        // With a budget of 100, a first archive of 60 rows leaves 40. The next is asked for 41: if
        // it gives 41, the row with the highest rowid, the last one copied, is deleted and the
        // total is 100 with budgetExceeded set. If it gives exactly 40, nothing is left but the
        // budget counts as kept until a later source has one more row.
        if (copied > left) {
            scratch_->exec(QStringLiteral("delete from %1 where rowid = (select max(rowid) from %1)")
                               .arg(db::quoteId(table_)));
            r.rows += left;
            left = 0;
            r.budgetExceeded = true;
        } else {
            r.rows += copied;
            left -= copied;
        }
    };
    const QDir dir(logsFolder);
    for (const SpyArchive &a : index) {
        if (r.budgetExceeded)
            break;
        if (!SpyArchiveInPeriod(a, query.start, query.end))
            continue;
        std::shared_ptr<db::Database> opened;
        db::TableDef t;
        try {
            t = journal::CheckArchive(dir.filePath(a.name), journalDef(), &opened);
        } catch (const db::DbError &) {
            continue; // changed since it was indexed
        }
        // Named once it has opened, even if none of its rows match.
        r.sources << a.name;
        account(journal::CopyRowsByName(*opened, t.name, *scratch_, QStringLiteral("main"), table_, fields_,
                                        kCondition, params, datesField, left + 1));
    }
    // The live journal comes last, after the archives. When they have used up the budget it is not
    // read, and "CE.db" is missing from the sources.
    if (!r.budgetExceeded) {
        r.sources << QStringLiteral("CE.db");
        account(journal::CopyRowsByName(*db_, db_->resolveTable(QStringLiteral("Ce")), *scratch_,
                                        QStringLiteral("main"), table_, fields_, kCondition, params,
                                        datesField, left + 1));
    }
    tx.commit();
    return r;
}

QList<QVariantMap> SpyCollection::rows() const
{
    // Rows of the same time keep the order in which they were copied.
    db::Query q(scratch_,
                QStringLiteral("select * from %1 order by \"DateEvent\", rowid").arg(db::quoteId(table_)));
    q.open();
    QList<QVariantMap> out;
    // Without collected rows the object register need not be read.
    if (q.eof())
        return out;
    // The name and address of each row's object, from the shared register (blank for an object no
    // longer in it).
    struct Object {
        QVariant name, address;
    };
    // The register is read once into memory rather than asked for each row. Should an ID occur
    // twice, its first row counts.
    QHash<qlonglong, Object> objects;
    db::Query o(db_, QStringLiteral("select \"ID\", \"Name\", \"Adres\" from \"ObjList\""));
    o.open();
    for (o.first(); !o.eof(); o.next()) {
        const QVariant id = o.value(0);
        if (id.isValid() && !id.isNull() && !objects.contains(id.toLongLong()))
            objects.insert(id.toLongLong(), {o.value(1), o.value(2)});
    }
    const QStringList names = q.fieldNames();
    const int objRef = int(names.indexOf(QStringLiteral("ObjRef")));
    for (q.first(); !q.eof(); q.next()) {
        QVariantMap row;
        for (int i = 0; i < names.size(); ++i)
            row.insert(names[i], q.value(i));
        Object object;
        const QVariant ref = objRef >= 0 ? q.value(objRef) : QVariant();
        if (ref.isValid() && !ref.isNull())
            object = objects.value(ref.toLongLong());
        row.insert(QStringLiteral("ObjName"), object.name);
        row.insert(QStringLiteral("Adres"), object.address);
        out << row;
    }
    return out;
}

int SpyCollection::rowCount() const
{
    return scratch_->scalar(QStringLiteral("select count(*) from %1").arg(db::quoteId(table_))).toInt();
}

report::Report SpyReport(const SpyQuery &query, const QList<QVariantMap> &rows, const QDateTime &printedAt)
{
    using report::Band;
    using report::Cell;
    report::Report r(QStringLiteral("TSpyReport"), SpyTitle(query.kind));
    r.setPaper(210, 297, false);
    // Times that are missing, such as the call of a group that was never sent, print as blank.
    auto stamp = [](const QVariant &v) {
        const QDateTime t = v.toDateTime();
        return t.isValid() ? report::dateText(t.date()) + QLatin1Char(' ') + t.time().toString("hh:mm:ss")
                           : QString();
    };
    r.addLine(Band::Title, {Cell{SpyTitle(query.kind), 0, 0, Qt::AlignHCenter, true, 12}});
    r.addLine(Band::PageHeader, {Cell{report::dateText(printedAt.date()) + QLatin1Char(' ') +
                                          report::timeText(printedAt.time()),
                                      0, 80, Qt::AlignLeft, false, 0},
                                 Cell{QStringLiteral("Стр. %PAGE%"), 150, 40, Qt::AlignRight, false, 0}})
        .frame = true;
    const bool group = SpyShowsGroupColumns(query.kind);
    int n = 0;
    // Each event takes five lines: number, user and object; account and address; times and event;
    // the group; the report text. The gap before the first and the frame on the last set one event
    // apart from the next.
    for (const QVariantMap &row : rows) {
        ++n;
        r.addLine(Band::Detail, {Cell{QString::number(n), 0, 12, Qt::AlignLeft, true, 0},
                                 Cell{row.value("Users").toString(), 14, 50, Qt::AlignLeft, false, 0},
                                 Cell{row.value("ObjRef").toString(), 66, 16, Qt::AlignLeft, true, 0},
                                 Cell{row.value("ObjName").toString(), 84, 0, Qt::AlignLeft, false, 0}})
            .gapBefore = 2;
        r.addLine(Band::Detail, {Cell{row.value("Account").toString(), 14, 20, Qt::AlignLeft, false, 0},
                                 Cell{row.value("Adres").toString(), 36, 0, Qt::AlignLeft, false, 0}});
        r.addLine(Band::Detail, {Cell{QStringLiteral("Сб"), 14, 6, Qt::AlignLeft, false, 0},
                                 Cell{stamp(row.value("DateEvent")), 20, 36, Qt::AlignLeft, false, 0},
                                 Cell{QStringLiteral("Оп"), 58, 6, Qt::AlignLeft, false, 0},
                                 Cell{stamp(row.value("DateOper")), 64, 36, Qt::AlignLeft, false, 0},
                                 Cell{row.value("Event").toString(), 102, 16, Qt::AlignLeft, false, 0},
                                 Cell{row.value("Name").toString(), 120, 0, Qt::AlignLeft, false, 0}});
        // The group's number is printed in every kind; its label, call and arrival only where
        // the kind has a group.
        QList<Cell> mn;
        if (group)
            mn << Cell{QStringLiteral("ВГ №"), 14, 10, Qt::AlignLeft, false, 0};
        mn << Cell{row.value("NumberMN").toString(), 26, 50, Qt::AlignLeft, false, 0};
        if (group) {
            mn << Cell{stamp(row.value("CallMN")), 78, 36, Qt::AlignLeft, false, 0}
               << Cell{QStringLiteral("ПГ"), 116, 6, Qt::AlignLeft, false, 0}
               << Cell{stamp(row.value("ArrivalMN")), 124, 36, Qt::AlignLeft, false, 0};
        }
        r.addLine(Band::Detail, mn);
        r.addLine(Band::Detail, {Cell{row.value("Report").toString(), 14, 0, Qt::AlignLeft, false, 0}})
            .frame = true;
    }
    return r;
}

} // namespace ws
