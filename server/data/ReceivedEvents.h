#pragma once
// The logic of the console's received-events view: the period check and its presets, the selection
// of registered events over a period from the journal archives and the live registration journal
// into the selection table mEvents, and the orders of a title click. The page asks the values
// (input boxes) and shows the boxes this logic reports; nothing here reads or shows a widget.
//
// A selection runs in short steps on the event loop: each archive, then the live journal, is copied
// in transactions of a few tens of milliseconds, so the intake and the timers run between them. The
// selection table is held exclusively from the emptying to the end of the selection; a second view
// meanwhile (this page's or another program's) is refused with a box.
#include "platform/db/Query.h"
#include "platform/db/Table.h"

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QVector>
#include <memory>

namespace journal
{
class ChunkedCopy;
}

namespace halvorne
{

// A box the page shows.
struct ViewMessage {
    enum Icon { Error, Warning };
    QString caption;
    QString text;
    Icon icon = Error;
    bool topMost = false;
    bool operator==(const ViewMessage &o) const = default;
};

// The items of `SelGroup`, in order.
enum SelectionKind {
    KindCurrent = 0,
    KindAll = 1,
    KindAccount = 2,
    KindLine = 3,
    KindCode = 4,
    KindObject = 5
};

// The value box of a kind (kinds 2 to 5; empty texts for 0 and 1).
struct KindBox {
    QString caption;      // of the input box and of the message on an empty value
    QString prompt;       // of the input box
    QString emptyMessage; // on an empty value
};
KindBox SelectionKindBox(int kind);

// The period box: dates and times as the page's edits hold them.
struct ViewPeriod {
    QDate begDate;
    QTime begTime;
    QDate endDate;
    QTime endTime;
    QDateTime start() const { return QDateTime(begDate, begTime); }
    QDateTime end() const { return QDateTime(endDate, endTime); }
};

// The period check: an end date before the start date or after `now` gives the box (returned false)
// and corrects the end date in `period` (to the start date, or to today).
bool CheckViewPeriod(ViewPeriod &period, const QDateTime &now, ViewMessage *box);

// The presets "Сутки", "Неделя", "Месяц": the end date becomes `today`, the start date a day, a week
// or a calendar month before it (a day beyond the month's length: its last day); times stay.
enum class PeriodPreset { Day, Week, Month };
void ApplyPeriodPreset(ViewPeriod &period, PeriodPreset preset, const QDate &today);

// The order (`myOrder`) of a title click on `EventsGrid` after a selection; empty for a column
// without an order ("GSM, dbm"), whose click keeps the rows as shown.
QString SelectionOrder(int column);

// The account of the unrecognised-events filter of kind 2: the typed text without blanks around it.
QString UnknownAccountFilterValue(const QString &typed);

// The tab "Тесты по GSM" for a selection kind: kind 1 the tests of the period, kind 2 those of the
// panel `value` (compared as typed; an empty text selects nothing), in `query` on `database`, opened.
// False for the other kinds, which leave the grid as it is (kind 0 shows the table itself). The
// period is not checked on this tab.
bool SelectGsmTests(db::Query &query, const std::shared_ptr<db::Database> &database, int kind,
                    const QString &value, const ViewPeriod &period);
// The value box of kind 2 on that tab.
KindBox GsmTestsAccountBox();

class TReceivedEventsView : public QObject
{
    Q_OBJECT
public:
    static constexpr int RowBudget = 100000;

    // `shared`: the connection of the shared folder (where mEvents and Events are); `logsFolder`:
    // where the archives are (the archive index is rebuilt from it at each selection).
    explicit TReceivedEventsView(std::shared_ptr<db::Database> shared, QObject *parent = nullptr);
    ~TReceivedEventsView() override;

    // The view of the tab "Извещения" for `kind` (0..5) with the value typed in the kind's box (kinds
    // 2..5, as typed) and the period box. Empties mEvents, checks the period and the value, then
    // starts the selection (kinds 1..5). True while a selection runs afterwards: `finished` follows.
    // False when the view ended at once (kind 0, a wrong period or value, a refusal): the boxes are
    // in messages(), `period` may be corrected.
    bool start(int kind, const QString &value, ViewPeriod &period, const QDateTime &now);
    // The common start of every view alone (the tab "Тесты по GSM"): mEvents emptied, RecCnt and
    // LogName cleared. False (with the box) when mEvents could not be emptied.
    bool emptySelection();
    // Ends a running selection at its next step, keeping the rows copied so far.
    void cancel();

    bool running() const { return running_; }
    int RecCnt() const { return rows_; }
    QString LogName() const { return logName_; }
    // `BtnPrintMes`: a selection (kinds 1..5) ended and was not refused.
    bool printAllowed() const { return printAllowed_; }
    bool budgetUsedUp() const { return budget_ <= 0; }
    // The boxes of the last view, in order.
    const QVector<ViewMessage> &messages() const { return messages_; }
    // The archives read and those skipped for a fault (with the reason), of the last selection.
    const QStringList &readArchives() const { return read_; }
    const QStringList &skippedArchives() const { return skipped_; }
    // Source rows that could not be copied in the last selection.
    int failedRows() const { return failedRows_; }
    // The longest step of the last selection (milliseconds).
    double longestStepMs() const { return longestStepMs_; }
    // The period of the last selection.
    QDateTime periodStart() const { return start_; }
    QDateTime periodEnd() const { return end_; }

    // The selection table: held (opened exclusively) from a view's start until the next one; on its
    // first row once a selection has ended.
    db::Table &mEvents() { return mEvents_; }

    // Longest copy transaction, and the pause between two (milliseconds).
    static int ChunkMs;
    static int StepGapMs;

signals:
    void progress(); // RecCnt or LogName changed
    void finished(); // the selection ended (messages() may hold its boxes)

private:
    struct Source {
        QString logName; // shown in LogName
        QString path;    // archive file; empty for the live journal
    };
    void stepSelection();
    void schedule();
    bool openSource();
    void closeSource();
    void finish(const QString &failure = QString());
    void say(const ViewMessage &m);
    bool takeTable(bool empty);
    bool emptyStep(int chunkMs); // true once the table is empty

    std::shared_ptr<db::Database> db_;
    db::Table mEvents_;
    std::unique_ptr<journal::ChunkedCopy> copy_;
    QVector<Source> sources_;
    int next_ = 0;
    bool sourceOpen_ = false;
    bool running_ = false;
    bool emptying_ = false;
    bool cancelled_ = false;
    bool stepQueued_ = false;
    int kind_ = 0;
    QString condition_;
    QVariantMap params_;
    QDateTime start_, end_;
    int budget_ = RowBudget;
    int rows_ = 0;
    int failedRows_ = 0;
    int sourceFailures_ = 0;
    QString logName_;
    bool printAllowed_ = false;
    QVector<ViewMessage> messages_;
    QStringList read_, skipped_;
    double longestStepMs_ = 0;
};

} // namespace halvorne
