#include "server/intake/Decoders.h"

#include "platform/db/Query.h"
#include "platform/db/Session.h"
#include "platform/db/Table.h"
#include "platform/sys/Clock.h"
#include "server/data/ErrorLog.h"
#include "server/data/Globals.h"
#include "server/data/ServerSettings.h"
#include "server/data/Storage.h"
#include "server/data/VeskDataModule.h"
#include "server/intake/EventRegistration.h"
#include "server/intake/LineCommon.h"

namespace halvorne
{

namespace
{

std::shared_ptr<db::Database> traficDB(TVeskDataModule *events)
{
    if (events && events->TraficDB)
        return events->TraficDB;
    static std::shared_ptr<db::Database> own;
    static QString ownFolder;
    const auto folder = db::Session::instance().aliasPath(QStringLiteral("TraficDB"));
    if (!own || !folder || *folder != ownFolder) {
        own = db::Database::openAlias(QStringLiteral("TraficDB"));
        ownFolder = *folder;
    }
    return own;
}

void dropLine(const QString &source, const QString &why, const QByteArray &line)
{
    LogError(
        QStringLiteral("%1: строка приёмника отброшена (%2): %3").arg(source, why, PrintableBytes(line)));
}

QString comSource(int com)
{
    return QStringLiteral("COM%1").arg(com);
}

// Text lines come from the network as Latin-1 or Windows-1251 bytes; anything beyond one byte per
// character is no receiver line and is shown as '?'.
QByteArray lineBytes(const QString &line)
{
    QByteArray bytes;
    bytes.reserve(line.size());
    for (QChar c : line)
        bytes.append(c.unicode() <= 0xFF ? char(c.unicode()) : '?');
    return bytes;
}

// Why a line received as text is no receiver line; empty when it is one. A character beyond one
// byte is named by its code: shown as '?' it would pass for a printable character.
QString textLineFault(const QString &line, const QByteArray &bytes)
{
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i].unicode() > 0xFF)
            return QStringLiteral("недопустимый символ U+%1 в позиции %2")
                .arg(QStringLiteral("%1").arg(int(line[i].unicode()), 4, 16, QLatin1Char('0')).toUpper())
                .arg(i + 1);
    }
    return ReceiverLineFault(bytes);
}

// A well-formed Contact ID line whose account names no enabled panel: one row of the unrecognised
// events (account, qualifier and class code, line). False when the row was not stored, whatever the
// reason: the line is then not acknowledged and the receiver sends it again.
bool recordUnknownLine(TVeskDataModule *events, const ContactIdLineFields &f)
{
    if (Closing)
        return false;
    try {
        db::Table u(traficDB(events), QStringLiteral("Unknown"));
        if (events && events->UnknownTbl.beforeInsert)
            u.beforeInsert = events->UnknownTbl.beforeInsert;
        u.open();
        db::appendRow(u, [&](db::Table &row) {
            row.setValue(QStringLiteral("DateEvent"), sys::Clock::now());
            row.setValue(QStringLiteral("Account"), f.account);
            row.setValue(QStringLiteral("Event"), f.qualifier + f.classCode);
            row.setValue(QStringLiteral("Phone"), f.line);
        });
        return true;
    } catch (...) {
        const bool storage = IsStorageError(std::current_exception());
        LogError(QStringLiteral("Contact ID: строка счёта %1 без ППК не записана: %2")
                     .arg(f.account, CurrentErrorText()));
        if (storage)
            ReportStorageFailure(QStringLiteral("таблица Unknown не записана"));
        return false;
    }
}

bool registerEvent(EventIntake &intake, const ReceiverLineEvent &e)
{
    return intake.ReceiverEvent(
        {e.receiver, e.line, e.account, e.eventCode, e.qualifier, e.classCode, e.group, e.lineType});
}

} // namespace

void LoadCIdMasks(TVeskDataModule *events)
{
    db::Query q(traficDB(events),
                QStringLiteral(
                    "select \"ClassId\", \"C1\", \"C2\", \"C3\", \"E1\", \"E2\", \"E3\" from \"SetupCId\""));
    q.open();
    CIdMaskTable masks = AllCIdDigitsSelected();
    static const char *const columns[6] = {"C1", "C2", "C3", "E1", "E2", "E3"};
    for (q.first(); !q.eof(); q.next()) {
        bool ok = false;
        const int classId = q.value(QStringLiteral("ClassId")).toInt(&ok);
        if (!ok || classId < 1 || classId > 6)
            continue;
        CIdMaskRow &row = masks[size_t(classId - 1)];
        for (int i = 0; i < 6; ++i)
            row[size_t(i)] = q.value(QString::fromLatin1(columns[i])).toLongLong() != 0;
    }
    CIdMasks = masks;
}

int CurrentConvertA0()
{
    const int item = Settings().convertA0();
    return item < 0 ? int(ConvertNone) : item;
}

QString ReceiverLineFault(QByteArrayView line)
{
    if (!line.isEmpty() && line.back() == DC4)
        line.chop(1);
    if (line.size() != ReceiverMsgLen - 1)
        return QStringLiteral("длина %1 вместо %2").arg(line.size()).arg(ReceiverMsgLen - 1);
    for (qsizetype i = 0; i < line.size(); ++i) {
        const quint8 b = quint8(line[i]);
        if (b < 0x20 || b > 0x7E)
            return QStringLiteral("недопустимый символ %1 в позиции %2")
                .arg(QStringLiteral("<%1>").arg(b, 2, 16, QLatin1Char('0')).toUpper())
                .arg(i + 1);
    }
    return QString();
}

bool DecodePulseMessage(EventIntake &intake, int com, const QByteArray &line)
{
    if (const QString fault = ReceiverLineFault(line); !fault.isEmpty()) {
        dropLine(comSource(com), fault, line);
        return true;
    }
    const std::optional<PulseLineFields> fields = SplitPulseLine(QByteArrayView(line));
    if (!fields)
        return true; // not a pulse line
    if (fields->linkTest)
        return true;
    if (const auto event = DecodePulseSerialLine(line, CurrentConvertA0()))
        return registerEvent(intake, *event);
    return true;
}

bool DecodePulseMessageText(EventIntake &intake, const QString &line)
{
    const QByteArray bytes = lineBytes(line);
    if (const QString fault = textLineFault(line, bytes); !fault.isEmpty()) {
        dropLine(QStringLiteral("Сеть"), fault, bytes);
        return true;
    }
    if (const auto event = DecodePulseTextLine(QByteArrayView(bytes)))
        return registerEvent(intake, *event);
    return true;
}

bool DecodeContactIdMessage(EventIntake &intake, TVeskDataModule *events, const QString &line)
{
    const QByteArray bytes = lineBytes(line);
    if (const QString fault = textLineFault(line, bytes); !fault.isEmpty()) {
        dropLine(QStringLiteral("Contact ID"), fault, bytes);
        return true;
    }
    const std::optional<ContactIdLineFields> fields = SplitContactIdLine(QByteArrayView(bytes));
    if (!fields)
        return true; // another message type than "18"

    // The controller: the first enabled panel row whose account begins with the line's account.
    db::Query q(traficDB(events),
                QStringLiteral("select \"Account\", \"RF\", \"DefCId\" from \"CentralList\" "
                               "where \"Enabled\" = 1 and substr(\"Account\", 1, 4) = :PAccount "
                               "order by rowid limit 1"));
    q.setParam(QStringLiteral("PAccount"), fields->account);
    q.open();
    if (q.eof()) {
        // No panel of that account: the line leaves its trace among the unrecognised events.
        q.close();
        return recordUnknownLine(events, *fields);
    }
    ContactIdController controller;
    controller.rf = q.value(QStringLiteral("RF")).toLongLong() != 0;
    controller.defCId = q.value(QStringLiteral("DefCId")).toLongLong() != 0;

    const std::optional<ReceiverLineEvent> event = ContactIdLineEvent(*fields, controller, CIdMasks);
    if (!event) {
        dropLine(QStringLiteral("Contact ID"), QStringLiteral("цифры кода или номера не шестнадцатеричные"),
                 bytes);
        return true;
    }
    return registerEvent(intake, *event);
}

} // namespace halvorne
