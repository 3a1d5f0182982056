/*
 * Copies registered events into mEvents in a chain of short timer steps. start checks the input,
 * takes the table, builds one condition for all sources and lists them; stepSelection then empties
 * the table, opens a source or copies a chunk, and asks schedule for the next turn. next_,
 * sourceOpen_, emptying_ and budget_ carry the position from step to step, and finish closes the
 * chain and reports. Outcomes are left in messages_ for the page to show. The free functions
 * supply the page's texts, period rules, sort orders and the separate GSM query.
 */
#include "server/data/ReceivedEvents.h"

#include "common/JournalArchive.h"
#include "platform/db/Sql.h"
#include "server/data/ErrorLog.h"
#include "server/data/Globals.h"
#include "server/data/JournalArchives.h"

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>

namespace halvorne
{

// Limits both the deleting and the copying steps. One value serves all views.
int TReceivedEventsView::ChunkMs = 20;
int TReceivedEventsView::StepGapMs = 5;

namespace
{

// Counted per source, since openSource resets sourceFailures_, while finish compares the sum over
// all sources. With 6 failed rows in each of two sources, all 12 are logged singly and the total
// of 12 is logged as well.
constexpr int kFailuresLogged = 10;

const QString kSelectionCaption = QStringLiteral("Создание выборки");

} // namespace

KindBox SelectionKindBox(int kind)
{
    switch (kind) {
    case KindAccount:
        return {QStringLiteral("Выборка по номеру ППК"), QStringLiteral("Введите номер ППК :"),
                QStringLiteral("Введите номер ППК!")};
    case KindLine:
        return {QStringLiteral("Выборка по номеру МСП"), QStringLiteral("Введите номер МСП :"),
                QStringLiteral("Введите номер МСП!")};
    case KindCode:
        return {QStringLiteral("Выборка по коду отчета"), QStringLiteral("Введите код отчета :"),
                QStringLiteral("Введите код отчета!")};
    case KindObject:
        return {QStringLiteral("Выборка по номеру объекта"),
                QStringLiteral("Введите пультовой номер объекта :"),
                QStringLiteral("Введите номер объекта!")};
    default:
        return {};
    }
}

// Only dates are compared: the end date counts from its midnight. At 12:00 on 10 May, an end of 10
// May 18:00 passes, while 11 May is refused and set back to 10 May. A corrected period still
// returns false. A null box is allowed.
bool CheckViewPeriod(ViewPeriod &period, const QDateTime &now, ViewMessage *box)
{
    const bool beforeStart = period.endDate < period.begDate;
    const bool afterNow = QDateTime(period.endDate, QTime(0, 0)) > now;
    if (!beforeStart && !afterNow)
        return true;
    if (box)
        *box = {QStringLiteral("Ошибка задания периода просмотра"),
                QStringLiteral("Неверно задан период просмотра !"), ViewMessage::Error, false};
    if (beforeStart)
        period.endDate = period.begDate;
    else if (period.endDate > now.date())
        period.endDate = now.date();
    return false;
}

// Both edge dates belong to the period, cut only by the times: Week on 10 May starts on 3 May and
// so touches eight calendar dates.
void ApplyPeriodPreset(ViewPeriod &period, PeriodPreset preset, const QDate &today)
{
    period.endDate = today;
    switch (preset) {
    case PeriodPreset::Day:
        period.begDate = today.addDays(-1);
        break;
    case PeriodPreset::Week:
        period.begDate = today.addDays(-7);
        break;
    case PeriodPreset::Month:
        period.begDate = today.addMonths(-1); // a day beyond the month's length: its last day
        break;
    }
}

// Gives the text for an order by clause. Sorting by account, code or line adds the time as the
// last key, so events of one account stay chronological; column 0 alone puts the newest first.
QString SelectionOrder(int column)
{
    switch (column) {
    case 0:
        return QStringLiteral("\"EventTime\" desc");
    case 1:
        return QStringLiteral("\"ObjRef\"");
    case 2:
        return QStringLiteral("\"Account\", \"EventTime\"");
    case 3:
        return QStringLiteral("\"Event\", \"Account\", \"EventTime\"");
    case 5:
        return QStringLiteral("\"LnNumber\", \"Account\", \"EventTime\"");
    case 6:
        return QStringLiteral("\"RcvNumber\", \"Account\", \"EventTime\"");
    default:
        return QString();
    }
}

QString UnknownAccountFilterValue(const QString &typed)
{
    return typed.trimmed();
}

// The third text stays empty because an empty value is not refused on this tab: SelectGsmTests
// binds it as it comes.
KindBox GsmTestsAccountBox()
{
    return {QStringLiteral("Выборка заданной централи"), QStringLiteral("Введите номер централи :"),
            QString()};
}

// The kind is tested before the query is touched, so a refused kind leaves an open grid as it was.
// Both ends of the period are included. Database errors pass to the caller.
bool SelectGsmTests(db::Query &query, const std::shared_ptr<db::Database> &database, int kind,
                    const QString &value, const ViewPeriod &period)
{
    if (kind != KindAll && kind != KindAccount)
        return false;
    query.close();
    query.setDatabase(database);
    // P3 is bound for one kind only; a value left from an earlier call must not stay behind.
    query.clearParams();
    QString sql = QStringLiteral("select \"TestDateTime\", \"ObjRef\", \"Account\", \"LN\" from \"TestsGSM\" "
                                 "where (\"TestDateTime\" between :P1 and :P2)");
    if (kind == KindAccount) {
        sql += QStringLiteral(" and (\"Account\" = :P3)");
        query.setParam(QStringLiteral("P3"), value);
    }
    query.setSql(sql);
    query.setParam(QStringLiteral("P1"), period.start());
    query.setParam(QStringLiteral("P2"), period.end());
    query.open();
    return true;
}

// ---------------------------------------------------------------- the view

TReceivedEventsView::TReceivedEventsView(std::shared_ptr<db::Database> shared, QObject *parent)
    : QObject(parent), db_(std::move(shared)), mEvents_(db_, QStringLiteral("mEvents"))
{
}

// A queued step dies with the object, which is the timer's context, so destroying a running view
// emits no finished.
TReceivedEventsView::~TReceivedEventsView()
{
    closeSource();
}

// The list grows until the next accepted view clears it; a refusal during a running selection is
// therefore added to that selection's boxes.
void TReceivedEventsView::say(const ViewMessage &m)
{
    messages_.push_back(m);
}

// Opening and emptying fail alike: the table is closed, so no half-taken hold remains, and a box
// is reported. start may add a box of its own after this one.
bool TReceivedEventsView::takeTable(bool empty)
{
    try {
        // A hold left by the previous selection is kept, which gives no other view a gap to take
        // the table in.
        if (!mEvents_.isOpen() || !mEvents_.exclusive()) {
            mEvents_.close();
            mEvents_.open(db::OpenMode::Exclusive);
        }
        if (empty)
            mEvents_.emptyTable();
        return true;
    } catch (const std::exception &e) {
        mEvents_.close();
        LogError(QStringLiteral("mEvents.EmptyTable: ") + QString::fromUtf8(e.what()));
        say({QStringLiteral("SVBtn"), QStringLiteral("mEvents.EmptyTable"), ViewMessage::Error, false});
        return false;
    }
}

bool TReceivedEventsView::emptyStep(int chunkMs)
{
    // A large selection is deleted a part at a time, so that no single transaction holds the
    // database (and the event loop) for long.
    QElapsedTimer clock;
    clock.start();
    db::Transaction tx(*db_);
    const QString table = db::quoteId(mEvents_.def().name);
    bool more = true;
    // The loop ends when a delete finds nothing: 5000 rows go as 2000, 2000, 1000, then 0, and the
    // step returns true. Time is checked between deletes, so one may overrun the chunk. chunkMs
    // must be above zero, or no delete runs and the emptying never ends.
    while (more && clock.elapsed() < chunkMs)
        more = db_->exec(QStringLiteral("delete from %1 where rowid in (select rowid from %1 limit 2000)")
                             .arg(table)) > 0;
    tx.commit();
    return !more;
}

bool TReceivedEventsView::emptySelection()
{
    if (running_) {
        say({kSelectionCaption, QStringLiteral("Выборка уже выполняется. Дождитесь её окончания."),
             ViewMessage::Warning, false});
        return false;
    }
    messages_.clear();
    printAllowed_ = false;
    const bool ok = takeTable(true);
    // No grid needs the rows here, so the hold is given up at once, unlike after a selection.
    mEvents_.close();
    rows_ = 0;
    logName_.clear();
    budget_ = RowBudget;
    emit progress();
    return ok;
}

// The table is taken before the input is checked, so a refused view also clears the old rows.
// Nothing is copied inside this call: the first step comes from the event loop.
bool TReceivedEventsView::start(int kind, const QString &value, ViewPeriod &period, const QDateTime &now)
{
    if (running_) {
        // The running selection holds the table and goes on; this view does nothing.
        say({kSelectionCaption, QStringLiteral("Выборка уже выполняется. Дождитесь её окончания."),
             ViewMessage::Warning, false});
        return false;
    }
    messages_.clear();
    read_.clear();
    skipped_.clear();
    failedRows_ = 0;
    longestStepMs_ = 0;
    printAllowed_ = false;
    cancelled_ = false;
    kind_ = kind;

    // The table is held from here; a selection empties it in steps, a view that ends at once now.
    const bool held = takeTable(false);
    rows_ = 0;
    logName_.clear();
    budget_ = RowBudget;
    emit progress();
    // Shared exit of the refusals. Without the hold the rows belong to another view and are left
    // alone. Closing releases the table, and the constant false lets callers return the result
    // directly.
    auto endNow = [this, held] {
        if (held) {
            try {
                mEvents_.emptyTable();
            } catch (const std::exception &e) {
                LogError(QStringLiteral("mEvents.EmptyTable: ") + QString::fromUtf8(e.what()));
                say({QStringLiteral("SVBtn"), QStringLiteral("mEvents.EmptyTable"), ViewMessage::Error,
                     false});
            }
        }
        mEvents_.close();
        return false;
    };

    ViewMessage box;
    // The corrected period is not used by this call; the page has to start again with it.
    if (!CheckViewPeriod(period, now, &box)) {
        say(box);
        return endNow();
    }
    if (kind < KindAll || kind > KindObject)
        return endNow(); // the live view: the page shows the journal itself

    const KindBox kindBox = SelectionKindBox(kind);
    // The test is on the text as typed: a single blank passes here, and for KindObject is refused
    // later by the number conversion.
    if (kind >= KindAccount && value.isEmpty()) {
        say({kindBox.caption, kindBox.emptyMessage, ViewMessage::Error, true});
        return endNow();
    }
    // Set only once period and value are present, so views refused above leave the earlier
    // selection's period readable.
    start_ = period.start();
    end_ = period.end();
    // The typed value is bound and never joined into the SQL text. Condition and parameters serve
    // every source unchanged, so the columns named must exist in archives and live journal alike.
    params_ = {{QStringLiteral("P1"), start_}, {QStringLiteral("P2"), end_}};
    condition_ = QStringLiteral("\"EventTime\" between :P1 and :P2");
    switch (kind) {
    case KindAccount:
        condition_ += QStringLiteral(" and \"Account\" = :P3");
        params_.insert(QStringLiteral("P3"), value);
        break;
    case KindLine:
        condition_ += QStringLiteral(" and \"LnNumber\" = :P3");
        params_.insert(QStringLiteral("P3"), value);
        break;
    case KindCode:
        condition_ += QStringLiteral(" and \"Event\" = :P3");
        params_.insert(QStringLiteral("P3"), value);
        break;
    case KindObject: {
        bool ok = false;
        // Blanks around the number are dropped and it is bound as an integer: " 12 " gives 12,
        // "12a" is refused with a box.
        const int object = value.trimmed().toInt(&ok);
        if (!ok) {
            say({kindBox.caption,
                 QStringLiteral("Номер объекта должен быть целым числом: \"%1\".").arg(value),
                 ViewMessage::Error, true});
            return endNow();
        }
        condition_ += QStringLiteral(" and \"ObjRef\" = :P3");
        params_.insert(QStringLiteral("P3"), object);
        break;
    }
    default:
        break;
    }
    if (!held) {
        // Another view holds the selection table: a second selection into it is refused.
        say({kSelectionCaption, QStringLiteral("Таблица выборки занята другим просмотром. Повторите позже."),
             ViewMessage::Warning, false});
        return endNow();
    }

    // The archives of the registration journal that the period touches, oldest first, decided from
    // the index without opening them; then the live journal.
    ScanLogArchives();
    sources_.clear();
    for (const LogArchiveRow &a : SILLTbl().rows()) {
        if (a.TypeL == QLatin1String("C"))
            continue;
        // An archive is passed over when the start lies beyond both FE and LE, or the end before
        // FE. When the start equals the later of the two, KindAll still reads the archive and the
        // other kinds do not.
        const bool afterBoth =
            kind == KindAll ? (start_ > a.FE && start_ > a.LE) : (start_ >= a.FE && start_ >= a.LE);
        if (afterBoth || end_ < a.FE)
            continue;
        sources_.push_back({a.Name, LogsFolder() + a.Name});
    }
    // The empty path marks the live journal for openSource and stepSelection. It is added for
    // every selection, even when no archive matches.
    sources_.push_back({QStringLiteral("Events.db"), QString()});
    next_ = 0;
    try {
        copy_ = std::make_unique<journal::ChunkedCopy>(*db_, mEvents_.tableName());
    } catch (const std::exception &e) {
        say({kSelectionCaption, QStringLiteral("Выборка прервана: ") + QString::fromUtf8(e.what()),
             ViewMessage::Error, false});
        return endNow();
    }
    // Runs during copy_->step, while logName_ still names the source being read. Rows beyond the
    // limit are counted without a log line.
    copy_->onFailedRow = [this](int position, const QString &why) {
        ++failedRows_;
        if (++sourceFailures_ <= kFailuresLogged)
            LogError(QStringLiteral("Выборка: строка %1 из %2 не скопирована (%3)")
                         .arg(position)
                         .arg(logName_, why));
    };
    // Set after the last point of refusal. From here until finish, start and emptySelection turn
    // further views away.
    running_ = true;
    emptying_ = true;
    schedule();
    return true;
}

void TReceivedEventsView::cancel()
{
    if (running_)
        cancelled_ = true;
}

void TReceivedEventsView::schedule()
{
    // At most one step waits at a time, so repeated calls cannot start a second chain.
    if (stepQueued_)
        return;
    stepQueued_ = true;
    // A pause between the copy's transactions lets the other programs' writers, which poll for the
    // write lock, take it in between.
    QTimer::singleShot(StepGapMs, Qt::PreciseTimer, this, [this] {
        // Cleared before the step, because the step calls schedule itself; otherwise the guard
        // would swallow that call and the selection would stall.
        stepQueued_ = false;
        stepSelection();
    });
}

// Needs next_ within sources_. A faulty archive is noted and next_ moves past it; a fault in the
// live journal ends the whole selection.
bool TReceivedEventsView::openSource()
{
    const Source &s = sources_[next_];
    logName_ = s.logName;
    sourceFailures_ = 0;
    emit progress();
    try {
        const db::TableDef journal = db_->tableDef(QStringLiteral("Events"));
        if (s.path.isEmpty()) {
            copy_->setSource(db_, journal.name, QStringLiteral("EventTime"), condition_, params_);
        } else {
            // The archive is checked and opened read-only on a connection of its own, whichever
            // backend holds the live tables.
            std::shared_ptr<db::Database> archive;
            const db::TableDef table = journal::CheckArchive(s.path, journal, &archive);
            copy_->setSource(archive, table.name, QStringLiteral("EventTime"), condition_, params_);
        }
        sourceOpen_ = true;
        // Noted on opening, so an archive that breaks off later appears in both read_ and
        // skipped_.
        if (!s.path.isEmpty())
            read_ << s.logName;
        return true;
    } catch (const std::exception &e) {
        closeSource();
        if (s.path.isEmpty()) {
            finish(QString::fromUtf8(e.what()));
        } else {
            skipped_ << s.logName + QStringLiteral(": ") + QString::fromUtf8(e.what());
            LogError(
                QStringLiteral("Выборка: архив %1 пропущен: %2").arg(s.logName, QString::fromUtf8(e.what())));
            ++next_;
        }
        return false;
    }
}

void TReceivedEventsView::closeSource()
{
    // No copy exists before the first selection or after finish.
    if (copy_)
        copy_->dropSource();
    sourceOpen_ = false;
}

// Does one piece of work per call. Every path must end in finish or lead to another schedule, or
// running_ would stay set with no step to come.
void TReceivedEventsView::stepSelection()
{
    if (!running_)
        return;
    if (cancelled_ || Closing) {
        finish();
        return;
    }
    if (db_->inTransaction()) {
        // Called from inside another step's transaction (a wait there): after it.
        QTimer::singleShot(5, this, [this] { schedule(); });
        return;
    }
    if (emptying_) {
        try {
            // No source is opened until the old rows are gone. A failure here ends the selection,
            // since copying on would mix two selections.
            emptying_ = !emptyStep(ChunkMs);
        } catch (const std::exception &e) {
            LogError(QStringLiteral("mEvents.EmptyTable: ") + QString::fromUtf8(e.what()));
            say({QStringLiteral("SVBtn"), QStringLiteral("mEvents.EmptyTable"), ViewMessage::Error, false});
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
        // The source's name is shown before its rows are read.
        openSource();
        // A failed live journal has already finished the selection; after a failed archive the
        // next step tries the following source.
        if (running_)
            schedule();
        return;
    }
    const bool live = sources_[next_].path.isEmpty();
    try {
        // Rows and budget move by the same count, so while copying rows_ + budget_ stays
        // RowBudget: after 1500 rows, 98500 are left.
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
        // Rows already copied from the broken archive stay in the table, and the selection goes
        // on.
        skipped_ << sources_[next_].logName + QStringLiteral(": ") + QString::fromUtf8(e.what());
        LogError(QStringLiteral("Выборка: архив %1 прочитан не до конца: %2")
                     .arg(sources_[next_].logName, QString::fromUtf8(e.what())));
        closeSource();
        ++next_;
        schedule();
        return;
    }
    if (copy_->done() || budget_ <= 0) {
        closeSource();
        ++next_;
        // Remaining sources are not opened. The live journal is last, so archives that use up the
        // budget keep it from being read.
        if (budget_ <= 0) {
            finish();
            return;
        }
    }
    schedule();
}

// Common end of every started selection, whether complete, cancelled or failed. running_ is
// cleared before the signals, so a slot on finished may start the next view.
void TReceivedEventsView::finish(const QString &failure)
{
    closeSource();
    running_ = false;
    logName_.clear();
    if (failedRows_ > kFailuresLogged)
        LogError(QStringLiteral("Выборка: всего не скопировано строк: %1").arg(failedRows_));
    copy_.reset();
    try {
        // The table stays held (exclusively) for the grid and the printing until the next view.
        mEvents_.refresh();
        mEvents_.first();
        // The table's own count replaces the running sum; if reading it fails, the sum stays and
        // the selection still ends normally.
        rows_ = mEvents_.recordCount();
    } catch (const std::exception &e) {
        LogError(QStringLiteral("Выборка: mEvents: ") + QString::fromUtf8(e.what()));
    }
    if (!failure.isEmpty()) {
        LogError(QStringLiteral("Выборка прервана: ") + failure);
        say({kSelectionCaption, QStringLiteral("Выборка прервана: ") + failure, ViewMessage::Error, false});
    } else {
        if (budget_ <= 0)
            say({kSelectionCaption,
                 QStringLiteral("Превышено максимально-допустимое число записей в выборке."),
                 ViewMessage::Warning, true});
        // An empty result or one cut by the budget may be printed, a cancelled or failed one may
        // not.
        printAllowed_ = !cancelled_;
    }
    emit progress();
    emit finished();
}

} // namespace halvorne
