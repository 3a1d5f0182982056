/*
 * Turns the choice of protocol kind, account or object and period into a filter and an SQL
 * condition, collects the matching journal rows into one table, and reads and formats rows as text
 * for printing and export. TProtocolBuilder does the collecting in short timer steps: start()
 * takes the table exclusively, the steps empty it and then copy the archives and the live journal
 * one after another, and finish() reports the end. The rows stay until release() empties the table
 * and returns it to shared use. Observation, GSM test and received events skip the collection and
 * are queried directly.
 */
#include "server/data/Protocols.h"

#include "common/Cp1251.h"
#include "common/JournalArchive.h"
#include "common/Schema.h"
#include "platform/db/Backend.h"
#include "platform/db/Sql.h"
#include "server/data/ErrorLog.h"
#include "server/data/Globals.h"
#include "server/data/JournalArchives.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSaveFile>
#include <QTimer>
#include <algorithm>

namespace halvorne
{

// The most rows one collection may gather over all its sources together; start() copies it into
// budget_, which then counts down.
int TProtocolBuilder::RowLimit = 900000;
// Milliseconds of work aimed at in one step, after which the event loop gets its turn.
int TProtocolBuilder::ChunkMs = 20;
int TProtocolBuilder::StepGapMs = 5;

namespace
{

// Failed rows logged for each source; finish() adds the total when more than this many failed in
// the whole run.
constexpr int kFailuresLogged = 10;
const QString kBuildCaption = QStringLiteral("Создание выборки");

// Only 32 blanks are added, so a width of 40 is not always filled: a text of 5 characters comes
// out as 37, one of 8 or more as 40.
QString padded(const QString &text, int width)
{
    // Format("%.Ns", text + 32 blanks): the text with 32 blanks, cut to N characters.
    return (text + QString(32, QLatin1Char(' '))).left(width);
}

QString valueText(const QVariant &v)
{
    if (v.isNull())
        return QString();
    if (v.metaType().id() == QMetaType::QDateTime)
        return ProtocolStampText(v.toDateTime());
    return v.toString();
}

// Clears *ok on a character that is no digit but never sets it, so one flag can gather several
// calls and must start as true. The number returned after a failure is meaningless.
int digits(const QChar *p, int n, bool *ok)
{
    int v = 0;
    for (int i = 0; i < n; ++i) {
        const int d = p[i].unicode() - '0';
        if (d < 0 || d > 9)
            *ok = false;
        v = v * 10 + d;
    }
    return v;
}

// A stored time ("yyyy-MM-dd HH:mm:ss.zzz", the engine's form) read without the general parser,
// which is slow for hundreds of thousands of rows; anything else goes through the engine's reader.
// The time is kept as written (no time-zone conversion on the way to its text).
QDateTime asDateTime(const QVariant &v)
{
    if (v.metaType().id() == QMetaType::QDateTime)
        return v.toDateTime();
    if (v.metaType().id() == QMetaType::QString) {
        const QString t = v.toString();
        // Only the separators are tested here; digits() rejects wrong characters in between. In
        // "2024-03-05 07:08:09.120" the month stands at 5, the hour at 11 and the milliseconds at
        // 20.
        if (t.size() >= 19 && t[4] == QLatin1Char('-') && t[7] == QLatin1Char('-') &&
            t[13] == QLatin1Char(':') && t[16] == QLatin1Char(':')) {
            bool ok = true;
            const QChar *c = t.constData();
            const QDate date(digits(c, 4, &ok), digits(c + 5, 2, &ok), digits(c + 8, 2, &ok));
            // A fraction counts only with three digits after the point; a shorter one, as in
            // "07:08:09.1", reads as 0 milliseconds.
            const int ms = t.size() >= 23 && t[19] == QLatin1Char('.') ? digits(c + 20, 3, &ok) : 0;
            const QTime time(digits(c + 11, 2, &ok), digits(c + 14, 2, &ok), digits(c + 17, 2, &ok),
                             ok ? ms : 0);
            // An impossible value such as month 13 is not refused here but falls through to the
            // engine's reader.
            if (ok && date.isValid() && time.isValid())
                return QDateTime(date, time, Qt::UTC);
        }
    }
    const QDateTime dt = db::fromStorage(db::FieldType::DateTime, v).toDateTime();
    // Date and time are taken over as they stand and only labelled UTC, so the clock reading does
    // not shift.
    return dt.isValid() ? QDateTime(dt.date(), dt.time(), Qt::UTC) : dt;
}

// Fills from the right with leading zeros: 7 in two places gives "07". Digits beyond n are
// dropped, and the value must not be negative.
void putDigits(QChar *out, int value, int n)
{
    for (int i = n - 1; i >= 0; --i, value /= 10)
        out[i] = QChar(u'0' + value % 10);
}

} // namespace

QStringList ProtocolKindItems()
{
    return {QStringLiteral("Тревоги"),  QStringLiteral("Заявки"),     QStringLiteral("Постановка/Снятие"),
            QStringLiteral("Все"),      QStringLiteral("Наблюдение"), QStringLiteral("Пожар"),
            QStringLiteral("Тест GSM"), QStringLiteral("Поступившие")};
}

QStringList PpkChoiceItems()
{
    return {QStringLiteral("ППК"), QStringLiteral("Все ППК"), QStringLiteral("ПН")};
}

// The kinds that TProtocolBuilder::start() accepts; for any other it returns false without a box.
bool IsHandledEventsKind(int kind)
{
    return kind == ProtoAlarms || kind == ProtoRequests || kind == ProtoArming || kind == ProtoAll ||
           kind == ProtoFire;
}

bool ProtocolKindFixesObject(int kind)
{
    return kind == ProtoObservation || kind == ProtoReceived;
}

// Cut from the full stamp: in "05.03.2024 07:08:09" the date is the first 10 characters, and
// ProtocolTimeText takes the rest from index 11, past the blank.
QString ProtocolDateText(const QDateTime &t)
{
    return t.isValid() ? ProtocolStampText(t).left(10) : QString();
}

QString ProtocolTimeText(const QDateTime &t)
{
    return t.isValid() ? ProtocolStampText(t).mid(11) : QString();
}

QString ProtocolStampText(const QDateTime &t)
{
    // "dd.MM.yyyy hh:mm:ss", put together by hand: the general formatter is slow for large exports.
    if (!t.isValid())
        return QString();
    const QDate d = t.date();
    const QTime tm = t.time();
    // All 19 places start as blanks, so index 10, between date and time, needs no writing of its
    // own.
    QString out(19, QLatin1Char(' '));
    QChar *c = out.data();
    putDigits(c, d.day(), 2);
    c[2] = QLatin1Char('.');
    putDigits(c + 3, d.month(), 2);
    c[5] = QLatin1Char('.');
    putDigits(c + 6, d.year(), 4);
    putDigits(c + 11, tm.hour(), 2);
    c[13] = QLatin1Char(':');
    putDigits(c + 14, tm.minute(), 2);
    c[16] = QLatin1Char(':');
    putDigits(c + 17, tm.second(), 2);
    return out;
}

QString ProtocolConfirmCaption()
{
    return QStringLiteral("Печать протокола");
}

QString ProtocolConfirmText(const ProtocolPeriod &p)
{
    return QStringLiteral("Протокол с ") + ProtocolTimeText(p.start) + QLatin1Char(' ') +
           ProtocolDateText(p.start) + QStringLiteral("\n\r") + QString(15, QLatin1Char(' ')) +
           QStringLiteral("по ") + ProtocolTimeText(p.end) + QLatin1Char(' ') + ProtocolDateText(p.end);
}

// An empty caption means that nothing has to be asked, and ProtocolFilterFromAnswer tests just
// that. The proposed answer differs: "0000" for an account in the handled-events kinds, nothing
// for an account in the GSM test, "0" for an object.
ProtocolAsk ProtocolAskFor(int kind, int ppk)
{
    const ProtocolAsk account{QStringLiteral("Номер ППК"), QStringLiteral("Введите номер ППК:"), QString()};
    const ProtocolAsk object{QStringLiteral("Номер объекта"), QStringLiteral("Введите номер объекта:"),
                             QStringLiteral("0")};
    if (kind == ProtoReceived)
        return object;
    if (kind == ProtoGsmTest)
        return ppk == PpkOne ? account : ProtocolAsk{};
    if (!IsHandledEventsKind(kind))
        return {};
    if (ppk == PpkOne)
        return {account.caption, account.prompt, QStringLiteral("0000")};
    if (ppk == PpkObject)
        return object;
    return {};
}

// On true *filter holds the checked choice; on false it is left untouched. The box is emptied
// first and then filled for a wrong answer, so a false result with an empty box means a cancelled
// question. Both pointers may be null.
bool ProtocolFilterFromAnswer(int kind, int ppk, const QString &answer, bool confirmed,
                              ProtocolFilter *filter, ViewMessage *box)
{
    ViewMessage none;
    ViewMessage &out = box ? *box : none;
    out = {};
    ProtocolFilter f;
    // Received events are selected by object whatever the caller chose, so the choice is replaced
    // before the filter and the question are made from it.
    if (kind == ProtoReceived)
        ppk = PpkObject;
    f.ppk = ppk;
    if (kind == ProtoGsmTest && ppk == PpkObject) {
        out = {ProtocolConfirmCaption(),
               QStringLiteral("Протокол \"Тест GSM\" составляется по номеру ППК или по всем ППК."),
               ViewMessage::Warning, false};
        return false;
    }
    const ProtocolAsk ask = ProtocolAskFor(kind, ppk);
    if (ask.caption.isEmpty()) {
        if (filter)
            *filter = f;
        return true;
    }
    if (!confirmed)
        return false; // cancelled: the protocol stops without a box
    const QString trimmed = answer.trimmed();
    // A question was asked, so the choice is either PpkOne or PpkObject; the else branch can count
    // on an object number.
    if (ppk == PpkOne) {
        if (trimmed.isEmpty()) {
            out = {ask.caption, QStringLiteral("Введите номер ППК!"), ViewMessage::Error, false};
            return false;
        }
        // The GSM tests compare the account as typed, the journals without the blanks around it.
        f.account = kind == ProtoGsmTest ? answer : trimmed;
    } else {
        if (trimmed.isEmpty()) {
            out = {ask.caption, QStringLiteral("Введите номер объекта!"), ViewMessage::Error, false};
            return false;
        }
        bool ok = false;
        f.object = trimmed.toInt(&ok);
        // toInt also fails on overflow, so "99999999999" is refused with the same box as letters
        // are.
        if (!ok) {
            out = {ask.caption, QStringLiteral("Номер объекта должен быть целым числом: \"%1\".").arg(answer),
                   ViewMessage::Error, false};
            return false;
        }
    }
    if (filter)
        *filter = f;
    return true;
}

// An empty list means no restriction by type: HandledEventsSelection then leaves that part of the
// condition out. Arming is the one kind here with two values.
QList<int> ProtocolTypeBits(int kind)
{
    switch (kind) {
    case ProtoAlarms:
        return {1};
    case ProtoRequests:
        return {64};
    case ProtoArming:
        return {4, 8};
    case ProtoFire:
        return {2};
    default:
        return {};
    }
}

// Builds the condition from up to three parts and passes the values as named parameters, never as
// SQL text. Arming for one account gives ("TypeEventRef" in (:PE1, :PE2)) and ("Account" = :PA)
// and ("DateEvent" between :PFE and :PLE), with PE1 = 4 and PE2 = 8.
ProtocolSelection HandledEventsSelection(int kind, const ProtocolFilter &filter, const ProtocolPeriod &period)
{
    ProtocolSelection s;
    QStringList parts;
    const QList<int> bits = ProtocolTypeBits(kind);
    if (!bits.isEmpty()) {
        QStringList marks;
        for (int i = 0; i < bits.size(); ++i) {
            const QString name = QStringLiteral("PE%1").arg(i + 1);
            marks << QLatin1Char(':') + name;
            s.params.insert(name, bits[i]);
        }
        parts << QStringLiteral("\"TypeEventRef\" in (%1)").arg(marks.join(QStringLiteral(", ")));
    }
    if (filter.ppk == PpkOne) {
        parts << QStringLiteral("\"Account\" = :PA");
        s.params.insert(QStringLiteral("PA"), filter.account);
    } else if (filter.ppk == PpkObject) {
        parts << QStringLiteral("\"ObjRef\" = :PO");
        s.params.insert(QStringLiteral("PO"), filter.object);
    }
    // This part is added in every case, so the join below never yields an empty pair of brackets.
    // "between" includes both ends of the period.
    parts << QStringLiteral("\"DateEvent\" between :PFE and :PLE");
    s.params.insert(QStringLiteral("PFE"), period.start);
    s.params.insert(QStringLiteral("PLE"), period.end);
    s.condition = QLatin1Char('(') + parts.join(QStringLiteral(") and (")) + QLatin1Char(')');
    return s;
}

// Hands the rows over one at a time, so a large table need not fit into memory; the callback
// returns false to stop early.
void ForEachProtocolRow(db::Database &database, const std::function<bool(const ProtocolRow &)> &each)
{
    // Through the engine's connection, so the rows come alike from a folder's file and from a
    // database server's schema (a row without a time first on both).
    db::Connection &c = database.connection();
    // The inner join leaves out a row whose object is no longer in "ObjList". The rowid settles
    // the order of rows with equal times.
    db::StatementPtr s = c.prepare(
        QStringLiteral(
            "select C.\"DateEvent\", C.\"ObjRef\", O.\"Name\", O.\"Adres\", C.\"Account\", "
            "C.\"Event\", C.\"Name\", C.\"DateOper\", "
            "C.\"Users\", C.\"ReasonMN\", C.\"NumberMN\", C.\"CallMN\", C.\"ArrivalMN\", C.\"Report\" "
            "from \"RepCE\" C join \"ObjList\" O on O.\"ID\" = C.\"ObjRef\" order by %1, C.rowid")
            .arg(c.orderTerm(QStringLiteral("C.\"DateEvent\""), false)));
    auto when = [&](int c) { return asDateTime(s->column(c)); };
    auto text = [&](int c) { return s->column(c).toString(); };
    // The column numbers below follow the select list above; a column inserted there shifts all
    // the numbers after it.
    while (s->step()) {
        ProtocolRow r;
        r.DateEvent = when(0);
        r.ObjRef = s->column(1).toInt();
        r.ObjName = text(2);
        r.Adres = text(3);
        r.Account = text(4);
        r.Event = text(5);
        r.Name = text(6);
        r.DateOper = when(7);
        r.Users = text(8);
        r.ReasonMN = when(9);
        r.NumberMN = text(10);
        r.CallMN = when(11);
        r.ArrivalMN = when(12);
        r.Report = text(13);
        if (!each(r))
            return;
    }
}

// Holds the whole table in memory at once; for long protocols ForEachProtocolRow avoids that.
QVector<ProtocolRow> ReadProtocolRows(db::Database &database)
{
    QVector<ProtocolRow> out;
    ForEachProtocolRow(database, [&](const ProtocolRow &r) {
        out.push_back(r);
        return true;
    });
    return out;
}

// Adres and CallMN are read with the row but not written. An empty value still gets its "; ", so a
// field keeps its place in the line, and the last field is followed by one too.
QByteArray ProtocolTextLine(const ProtocolRow &r)
{
    const QString values[] = {ProtocolStampText(r.DateEvent),
                              QString::number(r.ObjRef),
                              r.ObjName,
                              r.Account,
                              r.Event,
                              r.Name,
                              ProtocolStampText(r.DateOper),
                              r.Users,
                              ProtocolStampText(r.ReasonMN),
                              r.NumberMN,
                              ProtocolStampText(r.ArrivalMN),
                              r.Report};
    QString line;
    for (const QString &v : values)
        line += v + QStringLiteral("; ");
    return cp1251::encode(line) + "\r\n";
}

QByteArray ProtocolTextLines(const QVector<ProtocolRow> &rows)
{
    QByteArray out;
    for (const ProtocolRow &r : rows)
        out += ProtocolTextLine(r);
    return out;
}

QVector<ObservationRow> ReadObservationRows(db::Database &database, const ProtocolPeriod &period)
{
    // The empty deleter lends the caller's database to the query without owning it, so the
    // reference must stay valid while the query lives.
    db::Query q(std::shared_ptr<db::Database>(&database, [](db::Database *) {}));
    q.setSql(QStringLiteral("select O.\"ID\" as \"ID\", O.\"Name\" as \"Name\", M.\"Account\" as "
                            "\"Account\", M.\"OnMonitorDate\" as \"OnMonitorDate\", "
                            "M.\"OffMonitorDate\" as \"OffMonitorDate\", M.\"DelayMon\" as \"DelayMon\", "
                            "M.\"OperatorOnMonitor\" as \"OperatorOnMonitor\", M.\"OperatorOffMonitor\" as "
                            "\"OperatorOffMonitor\" "
                            "from \"ObjMonitor\" M join \"ObjList\" O on O.\"ID\" = M.\"ObjId\" "
                            "where M.\"OnMonitorDate\" between :PStartDate and :PEndDate "
                            "order by M.\"OnMonitorDate\", M.rowid"));
    q.setParam(QStringLiteral("PStartDate"), period.start);
    q.setParam(QStringLiteral("PEndDate"), period.end);
    q.open();
    QVector<ObservationRow> out;
    for (q.first(); !q.eof(); q.next()) {
        ObservationRow r;
        r.Id = q.integer(QStringLiteral("Id"));
        r.Name = q.text(QStringLiteral("Name"));
        r.Account = q.text(QStringLiteral("Account"));
        r.OnMonitorDate = asDateTime(q.value(QStringLiteral("OnMonitorDate")));
        r.OffMonitorDate = asDateTime(q.value(QStringLiteral("OffMonitorDate")));
        // Kept as a variant so that a null stays apart from 0: ObservationTextLines prints a null
        // as nothing.
        r.DelayMon = q.value(QStringLiteral("DelayMon"));
        r.OperatorOnMonitor = q.text(QStringLiteral("OperatorOnMonitor"));
        r.OperatorOffMonitor = q.text(QStringLiteral("OperatorOffMonitor"));
        out.push_back(r);
    }
    return out;
}

QByteArray ObservationTextLines(const QVector<ObservationRow> &rows)
{
    QByteArray out;
    for (const ObservationRow &r : rows) {
        const QString first =
            padded(r.Name, 40) + QLatin1Char(' ') + padded(r.Account, 6) + valueText(r.DelayMon);
        const QString second = ProtocolStampText(r.OnMonitorDate) + QLatin1Char(' ') +
                               padded(r.OperatorOnMonitor, 20) + QStringLiteral("  ") +
                               ProtocolStampText(r.OffMonitorDate) + QLatin1Char(' ') +
                               padded(r.OperatorOffMonitor, 20);
        // Each record takes two text lines followed by two empty ones.
        out += cp1251::encode(first) + "\r\n" + cp1251::encode(second) + "\r\n" + "\r\n\r\n";
    }
    return out;
}

QVector<GsmTestRow> ReadGsmTestRows(db::Database &database, const ProtocolFilter &filter,
                                    const ProtocolPeriod &period)
{
    db::Query q(std::shared_ptr<db::Database>(&database, [](db::Database *) {}));
    QString sql = QStringLiteral("select \"TestDateTime\", \"Account\" from \"TestsGSM\" "
                                 "where (\"TestDateTime\" between :PStartDate and :PEndDate)");
    // Only PpkOne narrows the query; with any other choice the tests of all accounts in the period
    // are read.
    if (filter.ppk == PpkOne) {
        sql += QStringLiteral(" and (\"Account\" = :PAccount)");
        q.setParam(QStringLiteral("PAccount"), filter.account);
    }
    q.setSql(sql + QStringLiteral(" order by \"TestDateTime\", rowid"));
    q.setParam(QStringLiteral("PStartDate"), period.start);
    q.setParam(QStringLiteral("PEndDate"), period.end);
    q.open();
    QVector<GsmTestRow> out;
    for (q.first(); !q.eof(); q.next())
        out.push_back({asDateTime(q.value(0)), q.text(QStringLiteral("Account"))});
    return out;
}

QString GsmTestTitle(const ProtocolFilter &filter, const ProtocolPeriod &period)
{
    const QString span = QStringLiteral(" с ") + ProtocolDateText(period.start) + QStringLiteral(" по ") +
                         ProtocolDateText(period.end);
    if (filter.ppk == PpkOne)
        return QStringLiteral("Отчет о тестах канала GSM ППК ") + filter.account + span;
    return QStringLiteral("Отчет о тестах канала GSM") + span;
}

// An event's name is looked up by object, account and event code together. An event without such
// an entry in "EventList" does not appear in the result, and one with two entries appears twice.
QVector<ReceivedRow> ReadReceivedRows(db::Database &database, int object, const ProtocolPeriod &period)
{
    db::Query q(std::shared_ptr<db::Database>(&database, [](db::Database *) {}));
    q.setSql(QStringLiteral(
        "select E.\"EventTime\" as \"EventTime\", E.\"Account\" as \"Account\", E.\"Event\" as \"Event\", "
        "OL.\"Name\" as \"ObjName\", EL.\"Name\" as \"EventName\" "
        "from \"mEvents\" E, \"ObjList\" OL, \"EventList\" EL "
        "where (E.\"ObjRef\" = :PA) and (E.\"ObjRef\" = OL.\"ID\") and (E.\"ObjRef\" = EL.\"ObjRef\") "
        "and (E.\"Account\" = EL.\"Account\") and (E.\"Event\" = EL.\"Event\") "
        "and (E.\"EventTime\" between :PSD and :PED) order by E.\"EventTime\", E.rowid"));
    q.setParam(QStringLiteral("PA"), object);
    q.setParam(QStringLiteral("PSD"), period.start);
    q.setParam(QStringLiteral("PED"), period.end);
    q.open();
    QVector<ReceivedRow> out;
    for (q.first(); !q.eof(); q.next())
        out.push_back({asDateTime(q.value(0)), q.text(QStringLiteral("Account")),
                       q.text(QStringLiteral("Event")), q.text(QStringLiteral("ObjName")),
                       q.text(QStringLiteral("EventName"))});
    return out;
}

// Packs four events into a line that starts with 8 blanks, with 5 blanks after each event. Ten
// events give lines of 4, 4 and 2; no events give no lines.
QStringList ReceivedPrintLines(const QVector<PrintedEvent> &events)
{
    QStringList lines;
    QString line;
    int onLine = 0;
    for (const PrintedEvent &e : events) {
        if (onLine == 0)
            line = QString(8, QLatin1Char(' '));
        line += e.EventTime + QLatin1Char(' ') + e.Account + QLatin1Char(' ') + e.Event + QLatin1Char(' ') +
                e.RcvNumber + QLatin1Char(' ') + e.LnNumber + QString(5, QLatin1Char(' '));
        if (++onLine == 4) {
            lines << line;
            onLine = 0;
        }
    }
    // The last line is still open when the count is not a multiple of four and would be lost
    // without this.
    if (onLine > 0)
        lines << line;
    return lines;
}

QString ReceivedPrintConfirmText(const ViewPeriod &p)
{
    return QStringLiteral("Вы действительно хотите распечатать извещения за период\r\n с ") +
           ProtocolStampText(p.start()) + QStringLiteral(" по ") + ProtocolStampText(p.end());
}

// `fill` writes the content and returns false to give up, in which case nothing it wrote reaches
// the target. *why is set only on failure, and `why` may be null.
bool WriteExportFile(const QString &path, const std::function<bool(QIODevice &)> &fill, QString *why)
{
    // QSaveFile writes beside the target and renames over it only on commit: a failure keeps the old file.
    QSaveFile file(path);
    auto fail = [&](const QString &reason) {
        if (why)
            *why = reason;
        file.cancelWriting();
        return false;
    };
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    if (!fill(file))
        return fail(file.errorString().isEmpty() ? QStringLiteral("запись не выполнена")
                                                 : file.errorString());
    // fail() is not used here, because a failed commit() has already ended the writing and there
    // is nothing left to cancel.
    if (!file.commit()) {
        if (why)
            *why = file.errorString();
        return false;
    }
    // Has to follow the commit, since only then does `path` name the new content.
    SyncFile(path);
    return true;
}

// Goes through the version above; a write of fewer bytes than given counts as a failure.
bool WriteExportFile(const QString &path, const QByteArray &bytes, QString *why)
{
    return WriteExportFile(
        path, [&bytes](QIODevice &out) { return out.write(bytes) == bytes.size(); }, why);
}

QString SharedTablesFolder(const db::Database &database)
{
    // A folder on the database server still has its folder under the program folder.
    const QString file = database.filePath();
    if (!file.isEmpty() && !database.isPostgres())
        return QFileInfo(file).absolutePath();
    return QDir(ProgramFolder()).filePath(QString::fromLatin1(schema::VeskFolder));
}

// ---------------------------------------------------------------- the collection

TProtocolBuilder::TProtocolBuilder(std::shared_ptr<db::Database> shared, db::Table &repCe, QObject *parent)
    : QObject(parent), db_(std::move(shared)), rep_(repCe)
{
}

TProtocolBuilder::~TProtocolBuilder()
{
    closeSource();
}

// The open mode of the table is itself the mark of ownership. There is no second flag that could
// disagree with it when the table is closed elsewhere.
bool TProtocolBuilder::held() const
{
    return rep_.isOpen() && rep_.exclusive();
}

// Reopens the table exclusively, or does nothing when it is held already, as after an earlier
// collection that was not released. On failure the table first goes back to shared use and then
// the user is told.
bool TProtocolBuilder::take()
{
    if (held())
        return true;
    try {
        rep_.close();
        // The copy writes through db_, so the table has to be held on that same connection.
        if (rep_.database() != db_)
            rep_.setDatabase(db_);
        if (rep_.tableName().isEmpty())
            rep_.setTableName(QStringLiteral("RepCE"));
        rep_.open(db::OpenMode::Exclusive);
        return true;
    } catch (const db::DbError &e) {
        giveBack();
        // A table in use elsewhere is an ordinary case: the user gets a warning to try again, and
        // the error log gets no entry.
        if (e.category() == db::ErrorCategory::TableBusy) {
            say({kBuildCaption,
                 QStringLiteral("Таблица протокола занята другой программой. Повторите позже."),
                 ViewMessage::Warning, false});
        } else {
            LogError(QStringLiteral("RepCE: ") + e.message());
            say({kBuildCaption, QStringLiteral("Таблица протокола не открыта: ") + e.message(),
                 ViewMessage::Error, false});
        }
        return false;
    }
}

void TProtocolBuilder::giveBack()
{
    // Back to shared use, as the data module keeps it; a table another program holds stays closed.
    try {
        rep_.close();
        rep_.open(db::OpenMode::Shared);
    } catch (const std::exception &e) {
        // Closed once more, so that a failed open does not leave the table half open.
        rep_.close();
        LogError(QStringLiteral("RepCE: ") + QString::fromUtf8(e.what()));
    }
}

// True means only that the collection is under way; its outcome comes with finished(). While one
// is running, a second call changes nothing and shows a box. Otherwise the results of the previous
// run are cleared first, even if the call then returns false.
bool TProtocolBuilder::start(int kind, const ProtocolFilter &filter, const ProtocolPeriod &period)
{
    if (running()) {
        say({kBuildCaption, QStringLiteral("Протокол уже составляется. Дождитесь окончания."),
             ViewMessage::Warning, false});
        return false;
    }
    messages_.clear();
    read_.clear();
    skipped_.clear();
    failedRows_ = 0;
    longestStepMs_ = 0;
    cancelled_ = false;
    ready_ = false;
    kind_ = kind;
    rows_ = 0;
    // Counted down across all sources, so the limit holds for the whole protocol and not for each
    // archive.
    budget_ = RowLimit;
    limitHit_ = false;
    logName_.clear();
    if (!IsHandledEventsKind(kind))
        return false;
    if (!take())
        return false;
    selection_ = HandledEventsSelection(kind, filter, period);

    // The archives of the handled-events journal that the period touches, oldest first, decided from
    // the index without opening them; then the live journal.
    ScanLogArchives();
    sources_.clear();
    // With a.FE at 1 March 00:00 and a.LE at 31 March 12:00, a period starting exactly at 31 March
    // 12:00 takes the archive, one starting a second later does not, and neither does one ending
    // in February.
    for (const LogArchiveRow &a : SILLTbl().rows()) {
        if (a.TypeL == QLatin1String("E"))
            continue;
        // An archive whose last row lies at the period's start still holds rows of the period.
        if ((period.start > a.FE && period.start > a.LE) || period.end < a.FE)
            continue;
        sources_.push_back({a.Name, LogsFolder() + a.Name});
    }
    // The empty path marks the live journal; openSource() and step() go by it to decide whether a
    // failure ends the run or costs just one archive.
    sources_.push_back({QStringLiteral("CE.db"), QString()});
    next_ = 0;
    try {
        copy_ = std::make_unique<journal::ChunkedCopy>(*db_, rep_.tableName());
    } catch (const std::exception &e) {
        say({kBuildCaption, QStringLiteral("Выборка прервана: ") + QString::fromUtf8(e.what()),
             ViewMessage::Error, false});
        // The table was taken above, so it must be returned before leaving, or it would stay
        // locked for the other programs.
        giveBack();
        return false;
    }
    // A failed row is counted and the copy goes on. The logging stops after the first ten of each
    // source, so a damaged archive cannot flood the error log.
    copy_->onFailedRow = [this](int position, const QString &why) {
        ++failedRows_;
        if (++sourceFailures_ <= kFailuresLogged)
            LogError(QStringLiteral("Протокол: строка %1 из %2 не скопирована (%3)")
                         .arg(position)
                         .arg(logName_, why));
    };
    phase_ = Phase::Emptying;
    emit progress();
    schedule();
    return true;
}

// Only sets a flag: the next step sees it and calls finish(), which then leaves ready_ false and
// shows no box. Outside emptying and copying the call does nothing.
void TProtocolBuilder::cancel()
{
    if (phase_ == Phase::Emptying || phase_ == Phase::Copying)
        cancelled_ = true;
}

// Works only from Idle, so a running collection has to be cancelled and finished before. The rows
// are emptied in steps like those of start(), and the table returns to shared use after the last
// one.
void TProtocolBuilder::release()
{
    if (phase_ != Phase::Idle)
        return;
    rows_ = 0;
    logName_.clear();
    ready_ = false;
    // Without the table there is nothing to empty, so this path emits progress() but no
    // finished().
    if (!held()) {
        emit progress();
        return;
    }
    phase_ = Phase::Releasing;
    emit progress();
    schedule();
}

// However often it is called, one step at most is waiting. The flag is cleared before step() runs,
// so that step() can queue its successor, and `this` as context drops the timer when the builder
// is destroyed.
void TProtocolBuilder::schedule()
{
    if (stepQueued_)
        return;
    stepQueued_ = true;
    // A pause between the transactions lets the other programs' writers take the write lock.
    QTimer::singleShot(StepGapMs, Qt::PreciseTimer, this, [this] {
        stepQueued_ = false;
        step();
    });
}

// Deletes batches of 2000 rows in one transaction until ChunkMs has passed, and returns true once
// a delete finds nothing more. For 5000 rows that takes four deletes: 2000, 2000, 1000 and 0. The
// clock is read only between batches, so a slow batch can run over the time.
bool TProtocolBuilder::emptyStep()
{
    QElapsedTimer clock;
    clock.start();
    db::Transaction tx(*db_);
    const QString table = db::quoteId(rep_.def().name);
    bool more = true;
    while (more && clock.elapsed() < ChunkMs)
        more = db_->exec(QStringLiteral("delete from %1 where rowid in (select rowid from %1 limit 2000)")
                             .arg(table)) > 0;
    tx.commit();
    // Measured after the commit, so its cost is included.
    longestStepMs_ = std::max(longestStepMs_, double(clock.elapsed()));
    return !more;
}

// After a false result an archive has been passed over, with next_ already on the following
// source, or the live journal failed and finish() has set the phase to Idle. step() reads the
// phase and not the result.
bool TProtocolBuilder::openSource()
{
    const Source &s = sources_[next_];
    logName_ = s.logName;
    sourceFailures_ = 0;
    emit progress();
    try {
        // The live journal's definition is also the model that each archive is checked against.
        const db::TableDef journal = db_->tableDef(QStringLiteral("Ce"));
        if (s.path.isEmpty()) {
            copy_->setSource(db_, journal.name, QStringLiteral("DateEvent"), selection_.condition,
                             selection_.params);
        } else {
            // The archive is checked and opened read-only on a connection of its own, whichever
            // backend holds the live tables; its path is never spliced into SQL.
            std::shared_ptr<db::Database> archive;
            const db::TableDef table = journal::CheckArchive(s.path, journal, &archive);
            copy_->setSource(archive, table.name, QStringLiteral("DateEvent"), selection_.condition,
                             selection_.params);
            // Entered once the archive is open; if reading it breaks later, step() lists it under
            // skipped_ as well.
            read_ << s.logName;
        }
        sourceOpen_ = true;
        return true;
    } catch (const std::exception &e) {
        closeSource();
        // Without the live journal the run ends; an archive that cannot be opened costs only its
        // own rows.
        if (s.path.isEmpty()) {
            finish(QString::fromUtf8(e.what()));
        } else {
            skipped_ << s.logName + QStringLiteral(": ") + QString::fromUtf8(e.what());
            LogError(QStringLiteral("Протокол: архив %1 пропущен: %2")
                         .arg(s.logName, QString::fromUtf8(e.what())));
            ++next_;
        }
        return false;
    }
}

// May be called with no source open and after copy_ is gone, as the destructor and finish() do.
void TProtocolBuilder::closeSource()
{
    if (copy_)
        copy_->dropSource();
    sourceOpen_ = false;
}

// Does one bounded piece of work for the current phase and queues the next, until finish() or the
// end of a release sets Idle. Emptying leads to Copying, where opening a source and copying a
// chunk of it are separate steps.
void TProtocolBuilder::step()
{
    if (phase_ == Phase::Idle)
        return;
    // A transaction that other code has open on this connection would get mixed up with the step's
    // own, so the step is put off: 5 ms here and then StepGapMs again in schedule().
    if (db_->inTransaction()) {
        QTimer::singleShot(5, this, [this] { schedule(); });
        return;
    }
    if (phase_ == Phase::Releasing) {
        bool empty = false;
        try {
            empty = emptyStep();
        } catch (const std::exception &e) {
            LogError(QStringLiteral("RepCE.EmptyTable: ") + QString::fromUtf8(e.what()));
            // A failure counts as emptied, so the table still goes back to shared use instead of
            // the step being repeated without end.
            empty = true;
        }
        if (!empty) {
            schedule();
            return;
        }
        // Done before finished() is emitted, so whoever listens finds the table given back.
        giveBack();
        phase_ = Phase::Idle;
        emit progress();
        emit finished();
        return;
    }
    // Tested after the releasing branch, so a release runs to its end even while the program is
    // closing.
    if (cancelled_ || Closing) {
        finish();
        return;
    }
    if (phase_ == Phase::Emptying) {
        try {
            if (emptyStep())
                phase_ = Phase::Copying;
        } catch (const std::exception &e) {
            LogError(QStringLiteral("RepCE.EmptyTable: ") + QString::fromUtf8(e.what()));
            finish(QString::fromUtf8(e.what()));
            return;
        }
        schedule();
        return;
    }
    if (!sourceOpen_) {
        if (next_ >= sources_.size()) {
            finish();
            return;
        }
        openSource();
        // When the live journal could not be opened, finish() has already run and no further step
        // may be queued.
        if (phase_ != Phase::Idle)
            schedule();
        return;
    }
    const bool live = sources_[next_].path.isEmpty();
    try {
        // The remaining budget goes into the copy: after 899500 of 900000 rows it is 500.
        const int written = copy_->step(ChunkMs, budget_);
        rows_ += written;
        budget_ -= written;
        longestStepMs_ = std::max(longestStepMs_, copy_->longestChunkMs());
        emit progress();
    } catch (const std::exception &e) {
        if (live) {
            finish(QString::fromUtf8(e.what()));
            return;
        }
        // Rows copied before the break stay in the result; the archive is listed as skipped with
        // its reason, and the run goes on with the next source.
        skipped_ << sources_[next_].logName + QStringLiteral(": ") + QString::fromUtf8(e.what());
        LogError(QStringLiteral("Протокол: архив %1 прочитан не до конца: %2")
                     .arg(sources_[next_].logName, QString::fromUtf8(e.what())));
        closeSource();
        ++next_;
        schedule();
        return;
    }
    // A spent budget ends the run even when sources are left; finish() recognises that case by
    // budget_.
    if (copy_->done() || budget_ <= 0) {
        closeSource();
        if (budget_ <= 0) {
            finish();
            return;
        }
        ++next_;
    }
    schedule();
}

// Ends a collection after success, cancel or failure; an empty text means no failure. The table
// stays held exclusively, so the collected rows remain in place until release() or the next
// start().
void TProtocolBuilder::finish(const QString &failure)
{
    closeSource();
    phase_ = Phase::Idle;
    logName_.clear();
    if (failedRows_ > kFailuresLogged)
        LogError(QStringLiteral("Протокол: всего не скопировано строк: %1").arg(failedRows_));
    copy_.reset();
    if (!failure.isEmpty()) {
        LogError(QStringLiteral("Протокол прерван: ") + failure);
        say({kBuildCaption, QStringLiteral("Выборка прервана: ") + failure, ViewMessage::Error, false});
    } else if (!cancelled_) {
        // Reaching the limit is not a failure: the user is warned, and the rows gathered so far
        // are still marked ready.
        limitHit_ = budget_ <= 0;
        if (limitHit_)
            say({kBuildCaption, QStringLiteral("Превышено максимально-допустимое число записей в выборке."),
                 ViewMessage::Warning, false});
        ready_ = true;
    }
    // Emitted last, when the state is settled, because a connected slot may call start() or
    // release() at once.
    emit progress();
    emit finished();
}

} // namespace halvorne
