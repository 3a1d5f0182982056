/*
 * Reads and acknowledges the violations in ObjMode and builds the schedule statement for one
 * weekday. The violation functions each work directly on the connection they are given and keep no
 * state between calls. PrepareSortQry fills the statement's macros with column names made from a
 * stem and a day number, such as LateOpen3, after limiting each macro to the names it may take. It
 * leaves the query closed, so the caller has to open it.
 */
#include "workstation/data/Violations.h"

#include "platform/db/Query.h"

#include <QStringList>

namespace ws
{

namespace
{

// The two arrays run in parallel, and their order is that of ScheduleOrder after ObjRef.
// PrepareSortQry finds the sort column by that position, so all three must change together.
const char *const kStems[4] = {"EarlyOpen", "EarlyClose", "LateOpen", "LateClose"};
const char *const kMacros[4] = {"mEO", "mEC", "mLO", "mLC"};

// "S.<stem><day>" for the seven days.
QStringList dayFields(const char *stem)
{
    QStringList out;
    for (int d = 1; d <= 7; ++d)
        out << QStringLiteral("S.\"%1%2\"").arg(QLatin1String(stem)).arg(d);
    return out;
}

} // namespace

QList<ViolationRow> ViolationRows(const std::shared_ptr<db::Database> &vesk)
{
    // The left join keeps a violation whose object has gone from ObjList; its name is then empty.
    db::Query q(
        vesk, QStringLiteral(
                  "select M.\"ObjRef\", O.\"Name\", M.\"EventATS\", M.\"EventDTS\", M.\"ComplEvent\" "
                  "from \"ObjMode\" M left join \"ObjList\" O on O.\"ID\" = M.\"ObjRef\" order by M.rowid"));
    q.open();
    QList<ViolationRow> rows;
    for (q.first(); !q.eof(); q.next()) {
        ViolationRow r;
        r.objRef = q.integer(QStringLiteral("ObjRef"));
        r.name = q.text(QStringLiteral("Name"));
        r.textATS = q.boolean(QStringLiteral("EventATS")) ? QStringLiteral("Не сдан") : QString();
        r.textDTS = q.boolean(QStringLiteral("EventDTS")) ? QStringLiteral("Не снят") : QString();
        r.acknowledged = q.boolean(QStringLiteral("ComplEvent"));
        rows << r;
    }
    return rows;
}

int ViolationCount(const std::shared_ptr<db::Database> &vesk)
{
    return vesk->scalar(QStringLiteral("select count(*) from \"ObjMode\"")).toInt();
}

int AcknowledgeViolations(const std::shared_ptr<db::Database> &vesk, int objRef)
{
    return vesk->exec(QStringLiteral("update \"ObjMode\" set \"ComplEvent\" = 1 where \"ObjRef\" = :PId"),
                      {{QStringLiteral("PId"), objRef}});
}

int UnacknowledgedViolations(const std::shared_ptr<db::Database> &vesk)
{
    // A ComplEvent that was never filled counts as not acknowledged.
    return vesk
        ->scalar(QStringLiteral("select count(*) from \"ObjMode\" where coalesce(\"ComplEvent\", 0) = 0"))
        .toInt();
}

int ScheduleWeekday(int isoDayOfWeek)
{
    // ISO counts Monday as 1 and Sunday as 7. Sunday gives 7 % 7 + 1 = 1, Monday 1 + 1 = 2 and
    // Saturday 6 + 1 = 7.
    return isoDayOfWeek % 7 + 1;
}

QString ScheduleDayName(int day)
{
    static const char *const names[7] = {"Воскресенье", "Понедельник", "Вторник", "Среда",
                                         "Четверг",     "Пятница",     "Суббота"};
    return day >= 1 && day <= 7 ? QString::fromUtf8(names[day - 1]) : QString();
}

QString ScheduleOrderLabel(ScheduleOrder order)
{
    switch (order) {
    case ScheduleOrder::ObjRef:
        return QStringLiteral("Номер");
    case ScheduleOrder::EarlyOpen:
        return QStringLiteral("Снятие TС");
    case ScheduleOrder::EarlyClose:
        return QStringLiteral("Взятие TС");
    case ScheduleOrder::LateOpen:
        return QStringLiteral("Снятие ОС");
    case ScheduleOrder::LateClose:
        return QStringLiteral("Взятие ОС");
    }
    return QString();
}

void PrepareSortQry(db::Query &query, int day, ScheduleOrder order)
{
    query.close();
    query.setSql(QStringLiteral("select O.\"Name\","
                                "          S.\"ObjRef\","
                                "          %mEO as \"EarlyOpen1\","
                                "          %mEC as \"EarlyClose1\","
                                "          %mLO as \"LateOpen1\","
                                "          %mLC as \"LateClose1\"  "
                                " from \"ObjList\" O, \"Schedule\" S"
                                " where (O.\"Enabled\"=1) and (S.\"ObjRef\"=O.\"ID\")"
                                " order by %mOrder"));
    // Sorting may use the object number or any of the 28 day columns, four stems by seven days,
    // while each time macro is limited to the seven columns of its own stem.
    QStringList orders{QStringLiteral("S.\"ObjRef\"")};
    for (int k = 0; k < 4; ++k) {
        const QStringList fields = dayFields(kStems[k]);
        query.setMacroAllowList(QString::fromLatin1(kMacros[k]), fields);
        orders << fields;
    }
    query.setMacroAllowList(QStringLiteral("mOrder"), orders);
    // A day outside 1..7 names no field: the allow-list refuses it.
    for (int k = 0; k < 4; ++k)
        query.setMacro(QString::fromLatin1(kMacros[k]),
                       QStringLiteral("S.\"%1%2\"").arg(QLatin1String(kStems[k])).arg(day));
    // For day 3 and LateOpen, o is 3, kStems[2] is "LateOpen" and the statement sorts by
    // S."LateOpen3". ObjRef is 0 and has no stem, hence the separate case and the o - 1.
    const int o = static_cast<int>(order);
    query.setMacro(QStringLiteral("mOrder"),
                   o == 0 ? QStringLiteral("S.\"ObjRef\"")
                          : QStringLiteral("S.\"%1%2\"").arg(QLatin1String(kStems[o - 1])).arg(day));
}

} // namespace ws
