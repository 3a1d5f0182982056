/*
 * Keeps the weekly table of disarm and arm times and prints it. UpdateArmingTables reads the
 * enabled panels, adds their missing rows, clears the day fields when the week changes, stores the
 * week's seven dates and fills in the two fields of one day, all before a single commit.
 * ClOpReport later reads only the two stored tables, so it shows what the runs have left there.
 * Both sides build column names with dayField and number the days from Monday, 1, to Sunday, 7.
 */
#include "workstation/data/ArmingTable.h"

#include "platform/db/Database.h"
#include "platform/db/Query.h"
#include "platform/db/Sql.h"
#include "workstation/data/WorkStDataModule.h"

#include <QList>
#include <QVariantMap>

namespace ws
{

namespace
{

// Accounts are cut to this length as they are read, so the existence check, the insert and the
// update all use the same key.
constexpr int kAccountSize = 6; // RepCO.Account

// Kind 'O' and day 3 give "O3", the disarm field of Wednesday.
QString dayField(char kind, int day)
{
    return QStringLiteral("%1%2").arg(QLatin1Char(kind)).arg(day);
}

// One row of the joined lists; objRef and account together identify the panel's row in RepCO.
struct Panel {
    int prior = 0, objRef = 0;
    QString account;
    QDateTime armed, disarmed;
};

QList<Panel> panels(db::Database &database, const std::shared_ptr<db::Database> &shared)
{
    Q_UNUSED(database);
    db::Query q(
        shared,
        QStringLiteral("select O.\"Prior\", L.\"ObjRef\", L.\"Account\", L.\"TimeArmed\", L.\"TimeDisArmed\" "
                       "from \"ObjList\" as O, \"CentralList\" as L "
                       "where (O.\"Enabled\" = 1) and (L.\"ObjRef\" = O.\"ID\") and (L.\"Enabled\" = 1) "
                       "and (L.\"IncludeArmed\" = 1) order by O.\"Prior\", L.\"ObjRef\", L.\"Account\""));
    q.open();
    QList<Panel> out;
    for (q.first(); !q.eof(); q.next()) {
        Panel p;
        p.prior = q.integer(QStringLiteral("Prior"));
        p.objRef = q.integer(QStringLiteral("ObjRef"));
        p.account = q.text(QStringLiteral("Account")).left(kAccountSize);
        p.armed = q.dateTime(QStringLiteral("TimeArmed"));
        p.disarmed = q.dateTime(QStringLiteral("TimeDisArmed"));
        out << p;
    }
    return out;
}

// A non-owning handle for db::Query on a connection the caller holds.
std::shared_ptr<db::Database> borrowed(db::Database &database)
{
    // The deleter does nothing, so ownership stays with the caller, and the connection must
    // outlive every query built on this handle.
    return std::shared_ptr<db::Database>(&database, [](db::Database *) {});
}

} // namespace

// Day zero of the OLE date scale. It lies before any real event, so it also works as the lowest
// bound when an arm time is compared with a missing disarm time.
QDateTime ArmingZero()
{
    return QDateTime(QDate(1899, 12, 30), QTime(0, 0));
}

ArmingRun UpdateArmingTables(db::Database &database, const QDate &day)
{
    ArmingRun run;
    const auto shared = borrowed(database);
    // Qt counts Monday as 1, so for a Wednesday d is 3 and monday is day minus 2.
    const int d = day.dayOfWeek();
    const QDate monday = day.addDays(1 - d);
    // Opened before the panels are read, so that the row checks and the inserts that depend on
    // them belong to one transaction.
    db::Transaction tx(database);
    const QList<Panel> list = panels(database, shared);
    run.panels = int(list.size());
    // 1. A row for every panel that has none.
    for (const Panel &p : list) {
        // A panel that already has a row is skipped, which lets the run be repeated for the same
        // day without adding it twice.
        const QVariantMap key{{QStringLiteral("PO"), p.objRef}, {QStringLiteral("PA"), p.account}};
        if (database
                .scalar(QStringLiteral(
                            "select count(*) from \"RepCO\" where \"ObjRef\" = :PO and \"Account\" = :PA"),
                        key)
                .toInt() > 0)
            continue;
        database.exec(
            QStringLiteral(
                "insert into \"RepCO\" (\"Prior\", \"ObjRef\", \"Account\") values (:PP, :PO, :PA)"),
            {{QStringLiteral("PP"), p.prior},
             {QStringLiteral("PO"), p.objRef},
             {QStringLiteral("PA"), p.account}});
        ++run.added;
    }
    // 2-3. The week: reset on Monday, and also when the tables hold another week (a Monday without a
    // run would otherwise leave last week's dates over this week's times).
    db::Query dates(shared,
                    QStringLiteral("select rowid as R, \"D1\" from \"RepCOD\" order by rowid limit 1"));
    dates.open();
    const bool haveDates = !dates.eof();
    // With no stored row this is an invalid date, which differs from every real Monday, so the
    // first run resets as well.
    const QDate storedMonday = haveDates ? dates.value(QStringLiteral("D1")).toDate() : QDate();
    // The reset has no where clause: rows of panels no longer in the lists are emptied too. A
    // repeated run on a Monday clears again, and step 4 then refills that day.
    if (d == 1 || storedMonday != monday) {
        QStringList cleared;
        for (int i = 1; i <= 7; ++i)
            cleared << db::quoteId(dayField('O', i)) + QStringLiteral(" = null")
                    << db::quoteId(dayField('C', i)) + QStringLiteral(" = null");
        database.exec(QStringLiteral("update \"RepCO\" set ") + cleared.join(QStringLiteral(", ")));
        run.reset = true;
    }
    // Builds the pieces of both statements in one pass. For i = 3 they are the column "D3", the
    // marker :PD3 and the date monday + 2.
    QVariantMap week;
    QStringList sets, names, marks;
    for (int i = 1; i <= 7; ++i) {
        const QString f = QStringLiteral("D%1").arg(i);
        week.insert(QStringLiteral("P") + f, monday.addDays(i - 1).toString(Qt::ISODate));
        sets << db::quoteId(f) + QStringLiteral(" = :P") + f;
        names << db::quoteId(f);
        marks << QStringLiteral(":P") + f;
    }
    if (haveDates) {
        // Rewriting the first row by its rowid keeps the dates in one place; a row is inserted
        // only when there is none.
        week.insert(QStringLiteral("PR"), dates.value(QStringLiteral("R")));
        database.exec(QStringLiteral("update \"RepCOD\" set ") + sets.join(QStringLiteral(", ")) +
                          QStringLiteral(" where rowid = :PR"),
                      week);
    } else {
        database.exec(QStringLiteral("insert into \"RepCOD\" (%1) values (%2)")
                          .arg(names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
                      week);
    }
    // 4. The day's times.
    const QString sql =
        QStringLiteral("update \"RepCO\" set %1 = :PO, %2 = :PC where \"ObjRef\" = :PR and \"Account\" = :PA")
            .arg(db::quoteId(dayField('O', d)), db::quoteId(dayField('C', d)));
    for (const Panel &p : list) {
        // Disarmed at 08:10 and armed at 19:30 on that day, both times are kept. Armed at 07:00
        // and disarmed at 08:10, only the disarm time is kept and C becomes zero. Without a disarm
        // time that day, o is zero and any arm time of the day passes.
        const QDateTime o = p.disarmed.isValid() && p.disarmed.date() == day ? p.disarmed : ArmingZero();
        const QDateTime c =
            p.armed.isValid() && p.armed.date() == day && p.armed >= o ? p.armed : ArmingZero();
        database.exec(sql, {{QStringLiteral("PO"), db::isoDateTime(o)},
                            {QStringLiteral("PC"), db::isoDateTime(c)},
                            {QStringLiteral("PR"), p.objRef},
                            {QStringLiteral("PA"), p.account}});
    }
    tx.commit();
    return run;
}

QString ClOpTitle(const QDate &monday, const QDate &sunday)
{
    return QStringLiteral("Табель обліку постановок та зняття об'єктів з ") + report::dateText(monday) +
           QStringLiteral(" по ") + report::dateText(sunday);
}

// Works on a borrowed connection and returns the finished report by value. Positions and widths
// are in millimetres across the long side of the page.
report::Report ClOpReport(db::Database &database)
{
    using report::Band;
    using report::Cell;
    const auto shared = borrowed(database);
    report::Report r(QStringLiteral("TClOpReport"), QStringLiteral("Табель постановки/снятия"));
    r.setPaper(210, 297, true);
    r.setFontSize(8);
    QList<QDate> days;
    {
        // Without a stored row the list still gets seven invalid dates, so days[0] and days[6]
        // below can be indexed.
        db::Query q(shared, QStringLiteral("select \"D1\", \"D2\", \"D3\", \"D4\", \"D5\", \"D6\", \"D7\" "
                                           "from \"RepCOD\" order by rowid limit 1"));
        q.open();
        for (int i = 1; i <= 7; ++i)
            days << (q.eof() ? QDate() : q.value(QStringLiteral("D%1").arg(i)).toDate());
    }
    static const char *const names[7] = {"Пн", "Вт", "Ср", "Чт", "Пт", "Сб", "Нд"};
    // Two key columns and a gap end at 34; seven days of two 17 mm columns add 238, so the table
    // ends at 272.
    constexpr double objW = 16, accW = 16, colW = 17, first = objW + accW + 2;
    r.addLine(Band::PageHeader, {Cell{QStringLiteral("Пульт №"), 0, 40, Qt::AlignLeft, true, 0},
                                 Cell{ClOpTitle(days[0], days[6]), 42, 190, Qt::AlignLeft, true, 10},
                                 Cell{QStringLiteral("Стр. %PAGE%"), 237, 40, Qt::AlignRight, false, 0}});
    QList<Cell> heads, columns{Cell{QStringLiteral("Объект"), 0, objW, Qt::AlignLeft, true, 0},
                               Cell{QStringLiteral("ППК"), objW + 1, accW, Qt::AlignLeft, true, 0}};
    for (int i = 0; i < 7; ++i) {
        // For Wednesday, i = 2, left is 34 + 2 * 34 = 102: the disarm column starts there and the
        // arm column at 119.
        const double left = first + i * 2 * colW;
        heads << Cell{QString::fromUtf8(names[i]) + QLatin1Char(' ') + report::dateText(days[i]),
                      left,
                      2 * colW,
                      Qt::AlignHCenter,
                      true,
                      0};
        columns << Cell{QStringLiteral("Знят."), left, colW, Qt::AlignHCenter, false, 0}
                << Cell{QStringLiteral("Пост."), left + colW, colW, Qt::AlignHCenter, false, 0};
    }
    r.addLine(Band::PageHeader, heads).gapBefore = 2;
    r.addLine(Band::PageHeader, columns).frame = true;
    db::Query rows(shared,
                   QStringLiteral("select * from \"RepCO\" order by \"Prior\", \"ObjRef\", \"Account\""));
    rows.open();
    // Takes every stored row, including those of panels that have since left the lists.
    for (rows.first(); !rows.eof(); rows.next()) {
        QList<Cell> line{Cell{rows.text(QStringLiteral("ObjRef")), 0, objW, Qt::AlignLeft, false, 0},
                         Cell{rows.text(QStringLiteral("Account")), objW + 1, accW, Qt::AlignLeft, false, 0}};
        for (int i = 1; i <= 7; ++i) {
            // Here i counts from 1 to match the field names, hence i - 1 to land under the same
            // heading.
            const double left = first + (i - 1) * 2 * colW;
            line << Cell{TWorkStDataModule::RepCOTimeText(rows.value(dayField('O', i))),
                         left,
                         colW,
                         Qt::AlignHCenter,
                         false,
                         0}
                 << Cell{TWorkStDataModule::RepCOTimeText(rows.value(dayField('C', i))),
                         left + colW,
                         colW,
                         Qt::AlignHCenter,
                         false,
                         0};
        }
        r.addLine(Band::Detail, line);
    }
    return r;
}

QString ArmingFileName(const QDate &day)
{
    return report::dateText(day) + QStringLiteral(".pdf");
}

} // namespace ws
