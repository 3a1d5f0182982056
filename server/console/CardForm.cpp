/*
 * Prints the card of one guarded object: its main data, its weekly schedule and its panels with
 * their zones. BuildObjectCard reads them with separate queries and adds each block as it goes, so
 * the order of the code is the order on paper. PreviewObjectCard checks that there is a database
 * and shows the result. An unknown object ends the work with an exception, while a missing
 * schedule or panel only leaves its part of the card empty.
 */
#include "server/console/CardForm.h"

#include "platform/db/Query.h"
#include "platform/sys/Clock.h"

namespace halvorne
{

namespace
{

// A missing date gives an empty text, so the card then shows the label alone.
QString dateTimeText(const QVariant &v)
{
    const QDateTime dt = v.toDateTime();
    return dt.isValid() ? dt.toString(QStringLiteral("dd.MM.yyyy HH:mm")) : QString();
}

// The value may come as a time or as text. The text "08:30:00.0000" is cut to its first eight
// characters, read as 08:30:00 and shown as "08:30". A text that is not a time is printed
// unchanged.
QString timeText(const QVariant &v)
{
    if (v.isNull())
        return QString();
    const QTime t =
        v.typeId() == QMetaType::QTime ? v.toTime() : QTime::fromString(v.toString().left(8), Qt::ISODate);
    return t.isValid() ? t.toString(QStringLiteral("HH:mm")) : v.toString();
}

// Two missing times give a blank cell. If only one is missing the dash stays, so a start of 08:00
// without an end prints "08:00-".
QString span(const QVariant &from, const QVariant &to)
{
    const QString a = timeText(from), b = timeText(to);
    if (a.isEmpty() && b.isEmpty())
        return QString();
    return a + QLatin1Char('-') + b;
}

} // namespace

report::Report BuildObjectCard(db::Database &edit, int objId)
{
    using report::Band;
    // The queries share ownership of the database, so the caller must hold it in a shared pointer,
    // as PreviewObjectCard does.
    const auto self = edit.shared_from_this();
    // The left joins keep an object that has no district or service. Inner joins would drop its
    // row, and it would be reported as not found below.
    db::Query obj(
        self,
        QStringLiteral(
            "select O.\"ID\", O.\"Name\", O.\"Adres\", O.\"MakeTime\", O.\"ChangeTime\", D.\"District\" as "
            "DistrictName, S.\"Name\" as ServiceName, S.\"Adres\" as ServiceAdres from \"ObjList\" O "
            "left join \"District\" D on D.\"DistrictID\" = O.\"DistrictRef\" left join \"Service\" S on "
            "S.\"ServiceID\" = O.\"ServiceRef\" where O.\"ID\" = :PId"));
    obj.setParam(QStringLiteral("PId"), objId);
    obj.open();
    if (obj.eof())
        throw db::DbError(db::ErrorCategory::NotFound, QStringLiteral("Объект %1 не найден").arg(objId));
    const QString name = obj.text(QStringLiteral("Name"));

    report::Report r(QStringLiteral("CardRep"), QStringLiteral("  Печать карточки объекта охраны "));
    // Title band.
    r.addTexts(Band::Title, {sys::Clock::now().toString(QStringLiteral("HH:mm dd.MM.yyyy"))}, {140});
    const QList<QPair<QString, QString>> title{
        {QStringLiteral("Район : "), obj.text(QStringLiteral("DistrictName"))},
        {QStringLiteral("Дата создания : "), dateTimeText(obj.value(QStringLiteral("MakeTime")))},
        {QStringLiteral("Последнее изменение : "), dateTimeText(obj.value(QStringLiteral("ChangeTime")))},
        {QStringLiteral("Пультовой номер : "), obj.text(QStringLiteral("ID"))},
        {QStringLiteral("Наименование : "), name},
        {QStringLiteral("Адрес : "), obj.text(QStringLiteral("Adres"))},
        {QStringLiteral("Обслуживающий инженер : "), obj.text(QStringLiteral("ServiceName"))},
    };
    for (const auto &t : title)
        r.addLine(Band::Title, {{t.first, 0, 62, Qt::AlignLeft, true}, {t.second, 62, 0}});
    // Page header.
    r.addLine(Band::PageHeader, {{QStringLiteral("Стр. %PAGE%"), 0, 30}, {name, 40, 0, Qt::AlignLeft, true}});

    // The week block: Sunday holds the fields numbered 1, Saturday 7.
    db::Query sh(self, QStringLiteral("select * from \"Schedule\" where \"ObjRef\" = :PId"));
    sh.setParam(QStringLiteral("PId"), objId);
    sh.open();
    // The list counts from 0 and the schedule fields from 1, so days.at(0) stands above the fields
    // that end in 1.
    const QStringList days{QStringLiteral("Воскресенье"), QStringLiteral("Понедельник"),
                           QStringLiteral("Вторник"),     QStringLiteral("Среда"),
                           QStringLiteral("Четверг"),     QStringLiteral("Пятница"),
                           QStringLiteral("Суббота")};
    // Heading and rows must use the same widths to line up. Monday is d = 1 in the heading, 22 + 1
    // * 24 = 46, and d = 2 in the rows, 22 + (2 - 1) * 24 = 46.
    constexpr double labelWidth = 22, dayWidth = 24;
    QList<report::Cell> head{{QString(), 0, labelWidth}};
    for (int d = 0; d < 7; ++d)
        head << report::Cell{days.at(d), labelWidth + d * dayWidth, dayWidth, Qt::AlignCenter, true, 7};
    r.addLine(Band::Detail, head).gapBefore = 4;
    // The two names are the stems of the field names, to which the day number is added: "LateOpen"
    // and 2 give LateOpen2 for Monday. A new row needs fields for all seven days.
    const struct {
        const char *label, *from, *to;
    } weekRows[] = {{"Охранная", "LateOpen", "LateClose"}, {"Тревожная", "EarlyOpen", "EarlyClose"}};
    for (const auto &w : weekRows) {
        QList<report::Cell> cells{{QString::fromUtf8(w.label), 0, labelWidth, Qt::AlignLeft, true}};
        for (int d = 1; d <= 7; ++d) {
            QString text;
            // Without a schedule the seven cells stay blank and the framed row is still printed.
            // The query is not moved, so only its first row counts.
            if (!sh.eof())
                text = span(sh.value(QString::fromLatin1(w.from) + QString::number(d)),
                            sh.value(QString::fromLatin1(w.to) + QString::number(d)));
            cells << report::Cell{text, labelWidth + (d - 1) * dayWidth, dayWidth, Qt::AlignCenter};
        }
        r.addLine(Band::Detail, cells).frame = true;
    }

    // The panels, each followed by its zones.
    r.addLine(Band::Detail, {{QStringLiteral("Код"), 0, 40, Qt::AlignLeft, true},
                             {QStringLiteral("Наименование"), 55, 50, Qt::AlignLeft, true},
                             {QStringLiteral("Тип"), 108, 0, Qt::AlignLeft, true}})
        .gapBefore = 6;
    db::Query panels(
        self, QStringLiteral(
                  "select C.\"Phone\", C.\"Account\", C.\"Name\", C.\"IncludeArmed\", T.\"NameCentral\" as "
                  "TypeName from \"CentralList\" C left join \"CentralType\" T on T.\"TypeID\" = "
                  "C.\"TypeRef\" where C.\"ObjRef\" = :PId order by C.\"Account\""));
    panels.setParam(QStringLiteral("PId"), objId);
    panels.open();
    for (panels.first(); !panels.eof(); panels.next()) {
        const QString account = panels.text(QStringLiteral("Account"));
        const QString inArmed = panels.boolean(QStringLiteral("IncludeArmed"))
                                    ? QStringLiteral("Включена в охрану")
                                    : QStringLiteral("Исключена из охраны");
        r.addLine(Band::Detail, {{panels.text(QStringLiteral("Phone")), 0, 30},
                                 {account, 32, 22, Qt::AlignLeft, true},
                                 {panels.text(QStringLiteral("Name")), 55, 50},
                                 {panels.text(QStringLiteral("TypeName")), 108, 40},
                                 {inArmed, 150, 0}})
            .gapBefore = 3;
        // The zones are queried anew for each panel, so three panels mean three queries. Both the
        // object and the account are matched, which keeps out zones stored for the same account
        // under another object.
        db::Query zones(
            self,
            QStringLiteral(
                "select Z.\"Event\", Z.\"Name\", T.\"Name\" as TypeName from \"EventList\" Z left join "
                "\"EventType\" T on T.\"TypeEventID\" = Z.\"TypeEventRef\" where Z.\"ObjRef\" = :PId and "
                "Z.\"Account\" = :PAccount order by Z.\"Event\""));
        zones.setParam(QStringLiteral("PId"), objId);
        zones.setParam(QStringLiteral("PAccount"), account);
        zones.open();
        // A panel without zones prints just its own line.
        for (zones.first(); !zones.eof(); zones.next())
            r.addLine(Band::Detail, {{zones.text(QStringLiteral("Event")), 10, 20},
                                     {zones.text(QStringLiteral("Name")), 32, 74},
                                     {zones.text(QStringLiteral("TypeName")), 108, 0}});
    }
    r.addLine(Band::Summary, {{QStringLiteral("Инженер ПЦН  ___________"), 0, 0}}).gapBefore = 10;
    return r;
}

// Returns false when there is no database, and otherwise the result of the preview. An exception
// for an unknown object or a failed query passes on to the caller.
bool PreviewObjectCard(const std::shared_ptr<db::Database> &edit, int objId, QWidget *parent)
{
    if (!edit)
        return false;
    return report::preview(BuildObjectCard(*edit, objId), parent);
}

} // namespace halvorne
