#pragma once
// The logic of the console's protocols (page "Система"): the kinds and their filters, the answers of
// the value boxes, the collection of handled events of a period from the archives of the handled-
// events journal and the live journal into the protocol table RepCE, and the rows a protocol prints
// or exports. The page asks the values and shows the boxes this logic reports; nothing here reads or
// shows a widget.
//
// A protocol is collected in short steps on the event loop: each archive, then the live journal, is
// copied in transactions of a few tens of milliseconds. RepCE is held exclusively from the start of
// a protocol until it has been printed or exported and emptied again, so a second protocol (this
// console's or a workstation's) meanwhile is refused with a box instead of mixing its rows in.
#include "platform/db/Query.h"
#include "platform/db/Table.h"
#include "server/data/ReceivedEvents.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>
#include <memory>

class QIODevice;

namespace journal
{
class ChunkedCopy;
}

namespace halvorne
{

// The items of `LogoGroup`, in order.
enum ProtocolKind {
    ProtoAlarms = 0,
    ProtoRequests = 1,
    ProtoArming = 2,
    ProtoAll = 3,
    ProtoObservation = 4,
    ProtoFire = 5,
    ProtoGsmTest = 6,
    ProtoReceived = 7
};
// The items of `PPKGroup`, in order.
enum PpkChoice { PpkOne = 0, PpkAll = 1, PpkObject = 2 };

QStringList ProtocolKindItems();
QStringList PpkChoiceItems();

// The kinds whose rows are collected into RepCE (0, 1, 2, 3, 5).
bool IsHandledEventsKind(int kind);
// The kinds that fix `PPKGroup` to "ПН" and disable it (4, 7).
bool ProtocolKindFixesObject(int kind);

struct ProtocolPeriod {
    QDateTime start, end;
};

// The dates and times of the protocols' texts.
QString ProtocolDateText(const QDateTime &t);  // "dd.MM.yyyy"
QString ProtocolTimeText(const QDateTime &t);  // "hh:mm:ss"
QString ProtocolStampText(const QDateTime &t); // "dd.MM.yyyy hh:mm:ss"; empty for none

// The confirmation box: caption "Печать протокола", Yes and No.
QString ProtocolConfirmText(const ProtocolPeriod &period);
QString ProtocolConfirmCaption();

// The value box a kind and a `PPKGroup` choice ask before the protocol (an empty caption: none).
struct ProtocolAsk {
    QString caption, prompt, defaultText;
};
ProtocolAsk ProtocolAskFor(int kind, int ppk);

// What a protocol selects: one panel account, all, or one object.
struct ProtocolFilter {
    int ppk = PpkAll;
    QString account; // PpkOne: the account (handled events: without blanks around; GSM tests: as typed)
    int object = 0;  // PpkObject
};

// Takes the answer of the value box (`confirmed` false: the box was cancelled). False when the
// protocol is to stop: `box` gets the box to show (empty caption for a cancelled box, which stops
// without one). An empty or non-integer object number, an empty account, and "Тест GSM" with "ПН"
// stop with a box.
bool ProtocolFilterFromAnswer(int kind, int ppk, const QString &answer, bool confirmed,
                              ProtocolFilter *filter, ViewMessage *box);

// The type bits a kind collects: rows whose TypeEventRef is one of them; all types when empty.
QList<int> ProtocolTypeBits(int kind);

// The selection of a kind over the rows of the handled-events journal (SQL over its fields, values
// as ":P" parameters, bound).
struct ProtocolSelection {
    QString condition;
    QVariantMap params;
};
ProtocolSelection HandledEventsSelection(int kind, const ProtocolFilter &filter,
                                         const ProtocolPeriod &period);

// One row of a printed or exported protocol: a row of RepCE with the name and address of its object.
struct ProtocolRow {
    QDateTime DateEvent, DateOper, CallMN, ArrivalMN, ReasonMN;
    int ObjRef = 0;
    QString ObjName, Adres, Account, Event, Name, Users, NumberMN, Report;
};
// The rows of RepCE whose object exists, by DateEvent (the row order of equal times kept), one at a
// time (`each` returns false to stop), or all at once.
void ForEachProtocolRow(db::Database &database, const std::function<bool(const ProtocolRow &)> &each);
QVector<ProtocolRow> ReadProtocolRows(db::Database &database);

// The text export: one line per row of twelve values, each followed by "; ", lines ended by CR LF,
// in code page 1251.
QByteArray ProtocolTextLine(const ProtocolRow &row);
QByteArray ProtocolTextLines(const QVector<ProtocolRow> &rows);

// One row of the observation list (`MonQuery`).
struct ObservationRow {
    int Id = 0;
    QString Name, Account, OperatorOnMonitor, OperatorOffMonitor;
    QDateTime OnMonitorDate, OffMonitorDate;
    QVariant DelayMon;
};
// The objects put into observation within the period (OnMonitorDate from start to end, both
// included), by the time they were put into it.
QVector<ObservationRow> ReadObservationRows(db::Database &database, const ProtocolPeriod &period);
// The text export of the observation list: per object its two lines and two empty lines, CR LF,
// code page 1251.
QByteArray ObservationTextLines(const QVector<ObservationRow> &rows);

// One GSM test call of the protocol "Тест GSM".
struct GsmTestRow {
    QDateTime TestDateTime;
    QString Account;
};
QVector<GsmTestRow> ReadGsmTestRows(db::Database &database, const ProtocolFilter &filter,
                                    const ProtocolPeriod &period);
QString GsmTestTitle(const ProtocolFilter &filter, const ProtocolPeriod &period);

// One event of the received-events protocol: a row of mEvents of the object whose account and code
// have a row in the event list.
struct ReceivedRow {
    QDateTime EventTime;
    QString Account, Event, ObjName, EventName;
};
QVector<ReceivedRow> ReadReceivedRows(db::Database &database, int object, const ProtocolPeriod &period);

// The printing of the received-events selection: per line eight blanks and up to four events, each
// as EventTime, Account, Event, RcvNumber and LnNumber separated by blanks and followed by five.
struct PrintedEvent {
    QString EventTime; // as the grid shows it
    QString Account, Event, RcvNumber, LnNumber;
};
QStringList ReceivedPrintLines(const QVector<PrintedEvent> &events);
QString ReceivedPrintConfirmText(const ViewPeriod &period);

// Writes `bytes` to `path` through a temporary file in its folder renamed over it only when complete,
// so a failed export keeps the old file. False with `why`.
bool WriteExportFile(const QString &path, const QByteArray &bytes, QString *why);
// The same with the contents written by `fill` (false: a failure, the old file kept).
bool WriteExportFile(const QString &path, const std::function<bool(QIODevice &)> &fill, QString *why);

// The folder of the shared tables (VeskDB), where the dBASE exports go and the zone templates lie:
// the folder of its file, or the VeskDB folder of the program folder when its tables are on the
// database server.
QString SharedTablesFolder(const db::Database &database);

// ---------------------------------------------------------------- the collection

class TProtocolBuilder : public QObject
{
    Q_OBJECT
public:
    // Rows of one protocol at most (900000; tests lower it).
    static int RowLimit;
    // Longest copy transaction, and the pause between two (milliseconds).
    static int ChunkMs;
    static int StepGapMs;

    // `repCe`: the protocol table (the event data module's mRep), reopened exclusively while a protocol
    // holds it and given back to shared use when it is emptied.
    TProtocolBuilder(std::shared_ptr<db::Database> shared, db::Table &repCe, QObject *parent = nullptr);
    ~TProtocolBuilder() override;

    // Collects the protocol of a handled-events kind (0, 1, 2, 3, 5). True while it runs: `finished`
    // follows. False when it ended at once (RepCE busy, a second protocol, a failure): the boxes are
    // in messages().
    bool start(int kind, const ProtocolFilter &filter, const ProtocolPeriod &period);
    // Ends a running collection at its next step, keeping the rows copied so far.
    void cancel();
    // Empties RepCE in steps and gives it back to shared use (after a print or an export); `finished`
    // follows. Does nothing when RepCE is not held.
    void release();

    // A collection or an emptying runs.
    bool running() const { return phase_ != Phase::Idle; }
    bool releasing() const { return phase_ == Phase::Releasing; }
    // RepCE is held (exclusively) by this console.
    bool held() const;
    bool cancelled() const { return cancelled_; }
    // The last collection ended complete or at the row limit (not cancelled, not failed).
    bool ready() const { return ready_; }
    int RecCnt() const { return rows_; }
    QString LogName() const { return logName_; }
    bool limitReached() const { return limitHit_; }
    const QVector<ViewMessage> &messages() const { return messages_; }
    const QStringList &readArchives() const { return read_; }
    const QStringList &skippedArchives() const { return skipped_; }
    int failedRows() const { return failedRows_; }
    double longestStepMs() const { return longestStepMs_; }
    int kind() const { return kind_; }

signals:
    void progress();
    void finished();

private:
    enum class Phase { Idle, Emptying, Copying, Releasing };
    struct Source {
        QString logName;
        QString path; // empty: the live journal
    };
    void schedule();
    void step();
    bool take();
    bool emptyStep(); // true once RepCE is empty
    bool openSource();
    void closeSource();
    void finish(const QString &failure = QString());
    void giveBack();
    void say(const ViewMessage &m) { messages_.push_back(m); }

    std::shared_ptr<db::Database> db_;
    db::Table &rep_;
    std::unique_ptr<journal::ChunkedCopy> copy_;
    QVector<Source> sources_;
    ProtocolSelection selection_;
    Phase phase_ = Phase::Idle;
    int next_ = 0;
    int kind_ = -1;
    bool sourceOpen_ = false;
    bool cancelled_ = false;
    bool ready_ = false;
    bool stepQueued_ = false;
    int budget_ = 0;
    bool limitHit_ = false;
    int rows_ = 0;
    int failedRows_ = 0;
    int sourceFailures_ = 0;
    QString logName_;
    QVector<ViewMessage> messages_;
    QStringList read_, skipped_;
    double longestStepMs_ = 0;
};

} // namespace halvorne
