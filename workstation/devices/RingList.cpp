/*
 * Fills the dispatcher's ring list from the database. The chosen fill only swaps the last
 * condition of one fixed join; the rows are then read front to back, each giving a display line
 * and, apart from it, the bare number to dial.
 */
#include "workstation/devices/RingList.h"

#include "platform/db/Database.h"
#include "platform/db/Query.h"

namespace ws
{

QList<RingItem> RingListRows(const std::shared_ptr<db::Database> &database, RingFill fill)
{
    // Joined into the statement as text, so it holds fixed conditions only; a new fill needs its
    // own case, since an empty condition would leave a dangling "and" before the "order by".
    QString where;
    switch (fill) {
    case RingFill::All:
        where = QStringLiteral("C.\"GSM\" = 1");
        break;
    case RingFill::NoPanelTest:
        where = QStringLiteral("O.\"FaultLnk\" = 1 and coalesce(C.\"WaitEvent\", 0) <> 0");
        break;
    case RingFill::NoGsmTest:
        where = QStringLiteral("O.\"FaultLnkGSM\" = 1 and coalesce(C.\"WT_GSM\", 0) <> 0");
        break;
    }
    db::Query q(
        database,
        QStringLiteral(
            "select O.\"ID\" as \"ID\", O.\"Name\" as \"Name\", O.\"Adres\" as \"Adres\", C.\"Account\" as "
            "\"Account\", "
            "C.\"PhoneM\" as \"PhoneM\", C.\"PhoneM1\" as \"PhoneM1\", T.\"NameCentral\" as \"NameCentral\" "
            "from \"ObjList\" O join \"CentralList\" C on O.\"ID\" = C.\"ObjRef\" "
            "join \"CentralType\" T on T.\"TypeID\" = C.\"TypeRef\" "
            "where O.\"Enabled\" = 1 and C.\"Enabled\" = 1 and ") +
            where + QStringLiteral(" order by O.\"ID\""));
    q.open();
    QList<RingItem> items;
    for (q.first(); !q.eof(); q.next()) {
        // A null column reads as an empty text.
        const auto t = [&q](const char *f) { return q.text(QString::fromLatin1(f)); };
        RingItem item;
        item.phone = t("PhoneM");
        // The object number is padded to five places, so 42 becomes three spaces and 42 and the
        // lines align; a longer number is not cut.
        QString line = QString::asprintf("%5d", q.integer(QStringLiteral("Id"))) + QStringLiteral(" ППК ") +
                       t("Account") + QStringLiteral(" (") + t("PhoneM");
        if (fill == RingFill::All)
            line += QLatin1Char(' ') + t("NameCentral") + QStringLiteral(") ") + t("Name") +
                    QLatin1Char(' ') + t("Adres");
        else
            line += QLatin1Char(',') + t("PhoneM1") + QLatin1Char(' ') + t("NameCentral") +
                    QStringLiteral(") ") + t("Name");
        item.text = line;
        items << item;
    }
    return items;
}

} // namespace ws
