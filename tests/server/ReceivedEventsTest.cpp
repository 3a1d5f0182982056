// The received-events view: the period check, the value boxes, and the selection from the journal
// archives and the live registration journal into mEvents, with archives the tests write into the
// logs folder of a running server's station.
#include "RoadStation.h"

#include "common/Schema.h"
#include "platform/db/Database.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Wait.h"
#include "server/data/JournalArchives.h"
#include "server/data/ReceivedEvents.h"
#include "server/data/VeskDataModule.h"

#include <QDir>
#include <QFile>

using namespace halvorne;

namespace
{

const QDateTime kNow(QDate(2026, 12, 17), QTime(12, 0));

class ReceivedView : public testsupport::RoadStation
{
protected:
    ReceivedView() { withWindow_ = false; }
    void SetUp() override
    {
        RoadStation::SetUp();
        sys::Clock::setFake(kNow); // the events the intake stores meanwhile lie in the period
    }

    QString logs() const { return env->station.root() + QStringLiteral("/logs/"); }

    // An archive of the registration journal: `rows` rows from `first`, `stepSeconds` apart, account
    // "1234", line "1", code "E130", object 1 (every kind's value below matches them).
    void archive(const QString &name, const QDateTime &first, int rows, int stepSeconds = 1,
                 db::TableDef def = db::TableDef())
    {
        if (def.name.isEmpty())
            def = db()->tableDef(QStringLiteral("Events"));
        def.passwordProtected = false;
        def.initialRows.clear();
        QDir().mkpath(logs());
        auto a = db::Database::openFile(logs() + name, true);
        a->createTable(def, false);
        if (def.fieldIndex(QStringLiteral("EventTime")) < 0 || rows == 0)
            return;
        const bool object = def.fieldIndex(QStringLiteral("ObjRef")) >= 0;
        a->exec(QStringLiteral(
                    "with recursive n(i) as (select 0 union all select i + 1 from n where i < :PN - 1) "
                    "insert into \"%1\" (EventTime, RcvNumber, LnNumber, Account, Event, LnType%2) "
                    "select strftime('%Y-%m-%d %H:%M:%S', :PF, '+' || (i * :PS) || ' seconds') || "
                    "'.000', '01', '1', '1234', 'E130', 3%3 from n")
                    .arg(def.name, object ? QStringLiteral(", ObjRef") : QString(),
                         object ? QStringLiteral(", 1") : QString()),
                {{QStringLiteral("PN"), rows},
                 {QStringLiteral("PF"), first.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))},
                 {QStringLiteral("PS"), stepSeconds}});
    }
    // Rows of the live journal, as archive() makes them.
    void live(const QDateTime &first, int rows, int stepSeconds = 1)
    {
        db()->exec(QStringLiteral(
                       "with recursive n(i) as (select 0 union all select i + 1 from n where i < :PN - 1) "
                       "insert into Events (EventTime, RcvNumber, LnNumber, Account, Event, LnType, ObjRef) "
                       "select strftime('%Y-%m-%d %H:%M:%S', :PF, '+' || (i * :PS) || ' seconds') || "
                       "'.000', '01', '1', '1234', 'E130', 3, 1 from n"),
                   {{QStringLiteral("PN"), rows},
                    {QStringLiteral("PF"), first.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))},
                    {QStringLiteral("PS"), stepSeconds}});
    }
    static ViewPeriod period(const QDateTime &from, const QDateTime &to)
    {
        return {from.date(), from.time(), to.date(), to.time()};
    }
    // Runs a view to its end (bounded).
    bool run(TReceivedEventsView &view, int kind, const QString &value, ViewPeriod p)
    {
        if (!view.start(kind, value, p, kNow))
            return false;
        // Bounded generously: 100,000 rows take long under the sanitizers on a loaded machine.
        EXPECT_TRUE(sys::waitUntil([&] { return !view.running(); }, 300000));
        return true;
    }
    int selected() { return count(QStringLiteral("mEvents")); }
    int errorRows(const QString &like)
    {
        return count(QStringLiteral("ErrorLog"), QStringLiteral("Mes like '%1'").arg(like));
    }
    std::shared_ptr<db::Database> shared() { return testsupport::CurrentEvents()->TraficDB; }
};

const QString kCapSelection = QStringLiteral("Создание выборки");
const QString kTooMany = QStringLiteral("Превышено максимально-допустимое число записей в выборке.");

} // namespace

TEST(ViewPeriodCheck, WrongEndDatesAreCorrectedAndNothingIsSelected)
{
    struct Case {
        QDate beg, end;
        bool ok;
        QDate corrected;
    } cases[] = {
        {QDate(2026, 12, 10), QDate(2026, 12, 17), true, QDate(2026, 12, 17)},
        {QDate(2026, 12, 10), QDate(2026, 12, 18), false, QDate(2026, 12, 17)}, // after today: today
        {QDate(2026, 12, 10), QDate(2026, 12, 9), false, QDate(2026, 12, 10)},  // before the start: the start
        {QDate(2026, 12, 17), QDate(2026, 12, 17), true, QDate(2026, 12, 17)},
    };
    for (const Case &c : cases) {
        ViewPeriod p{c.beg, QTime(0, 0), c.end, QTime(23, 59, 59)};
        ViewMessage box;
        EXPECT_EQ(CheckViewPeriod(p, kNow, &box), c.ok) << c.end.toString().toStdString();
        EXPECT_EQ(p.endDate, c.corrected);
        if (!c.ok) {
            EXPECT_EQ(box, (ViewMessage{QStringLiteral("Ошибка задания периода просмотра"),
                                        QStringLiteral("Неверно задан период просмотра !"),
                                        ViewMessage::Error, false}));
        }
    }
}

TEST(ViewPeriodPresets, DayWeekAndCalendarMonthBeforeToday)
{
    ViewPeriod p{QDate(2020, 1, 1), QTime(7, 30), QDate(2020, 1, 2), QTime(8, 0)};
    ApplyPeriodPreset(p, PeriodPreset::Day, QDate(2027, 3, 31));
    EXPECT_EQ(p.begDate, QDate(2027, 3, 30));
    ApplyPeriodPreset(p, PeriodPreset::Week, QDate(2027, 3, 31));
    EXPECT_EQ(p.begDate, QDate(2027, 3, 24));
    ApplyPeriodPreset(p, PeriodPreset::Month, QDate(2027, 3, 31));
    EXPECT_EQ(p.begDate, QDate(2027, 2, 28)) << "beyond February's length: its last day";
    EXPECT_EQ(p.endDate, QDate(2027, 3, 31));
    EXPECT_EQ(p.begTime, QTime(7, 30));
    EXPECT_EQ(SelectionOrder(5), QStringLiteral("\"LnNumber\", \"Account\", \"EventTime\""));
    EXPECT_TRUE(SelectionOrder(4).isEmpty()) << "no order for \"GSM, dbm\": the rows stay as shown";
    EXPECT_EQ(UnknownAccountFilterValue(QStringLiteral("  1234 ")), QStringLiteral("1234"));
}

// An archive whose last event is the period start exactly: read for "Все", skipped for the kinds
// with a value. Archives of the handled-events journal and outside the period are never read.
TEST_F(ReceivedView, ArchiveEndingAtThePeriodStartIsReadOnlyForAll)
{
    const QDateTime from(QDate(2026, 12, 10), QTime(0, 0));
    const QDateTime to(QDate(2026, 12, 17), QTime(0, 0));
    archive(QStringLiteral("E09122026230000.jq"), from.addSecs(-3600), 4, 1200); // last row: `from`
    archive(QStringLiteral("E01122026000000.jq"), QDateTime(QDate(2026, 12, 1), QTime(0, 0)), 5); // before
    archive(QStringLiteral("E18122026000000.jq"), to.addDays(1), 5);                              // after
    archive(QStringLiteral("C10122026000000.jq"), from, 0, 1, *schema::findTable(QStringLiteral("Ce")));
    live(from.addDays(1), 3);
    struct Case {
        int kind;
        const char *value;
        int rows;
        bool archiveRead;
    } cases[] = {{KindAll, "", 4, true},
                 {KindAccount, "1234", 3, false},
                 {KindLine, "1", 3, false},
                 {KindCode, "E130", 3, false},
                 {KindObject, " 1", 3, false}};
    TReceivedEventsView view(shared());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        ASSERT_TRUE(run(view, c.kind, QString::fromLatin1(c.value), period(from, to)));
        EXPECT_EQ(view.RecCnt(), c.rows);
        EXPECT_EQ(selected(), c.rows);
        EXPECT_EQ(view.readArchives(), c.archiveRead ? QStringList{"E09122026230000.jq"} : QStringList{});
        EXPECT_TRUE(view.messages().isEmpty());
        EXPECT_TRUE(view.printAllowed());
        EXPECT_TRUE(view.LogName().isEmpty());
        EXPECT_EQ(view.mEvents().recordCount(), c.rows) << "open for the grid";
    }
}

// Values are compared as typed: blanks around an account match nothing in the journals.
TEST_F(ReceivedView, TypedValuesAreComparedAsTyped)
{
    const QDateTime from(QDate(2026, 12, 10), QTime(0, 0));
    live(from.addSecs(60), 2);
    db()->exec(QStringLiteral("insert into Events (EventTime, Account, Event, LnType, ObjRef) values "
                              "('2026-12-11 00:00:00.000', '1'' or 1=1', 'E130', 3, 2)"));
    TReceivedEventsView view(shared());
    struct Case {
        int kind;
        const char *value;
        int rows;
    } cases[] = {{KindAccount, " 1234 ", 0},
                 {KindAccount, "1234", 2},
                 {KindAccount, "1' or 1=1", 1},
                 {KindAccount, "1' or '1'='1", 0},
                 {KindObject, "2", 1}};
    for (const Case &c : cases) {
        ASSERT_TRUE(run(view, c.kind, QString::fromLatin1(c.value), period(from, kNow))) << c.value;
        EXPECT_EQ(selected(), c.rows) << c.value;
    }
}

TEST_F(ReceivedView, EmptyOrNonIntegerValuesEndTheViewWithTheirBox)
{
    live(QDateTime(QDate(2026, 12, 16), QTime(0, 0)), 2);
    TReceivedEventsView view(shared());
    const ViewPeriod p = period(QDateTime(QDate(2026, 12, 15), QTime(0, 0)), kNow);
    struct Case {
        int kind;
        const char *value;
        ViewMessage box;
    } cases[] = {
        {KindCode, "", {"Выборка по коду отчета", "Введите код отчета!", ViewMessage::Error, true}},
        {KindAccount, "", {"Выборка по номеру ППК", "Введите номер ППК!", ViewMessage::Error, true}},
        {KindObject,
         "12a",
         {"Выборка по номеру объекта", "Номер объекта должен быть целым числом: \"12a\".", ViewMessage::Error,
          true}},
        {KindObject,
         "99999999999",
         {"Выборка по номеру объекта", "Номер объекта должен быть целым числом: \"99999999999\".",
          ViewMessage::Error, true}},
    };
    for (const Case &c : cases) {
        ViewPeriod q = p;
        EXPECT_FALSE(view.start(c.kind, QString::fromUtf8(c.value), q, kNow)) << c.value;
        EXPECT_FALSE(view.running());
        ASSERT_EQ(view.messages().size(), 1);
        EXPECT_EQ(view.messages()[0], c.box);
        EXPECT_FALSE(view.printAllowed());
        EXPECT_EQ(selected(), 0);
    }
    // The view can be run again at once.
    ASSERT_TRUE(run(view, KindObject, QStringLiteral("1"), p));
    EXPECT_EQ(selected(), 2);
    // The live view: the table is emptied, nothing is selected, no printing.
    ViewPeriod q = p;
    EXPECT_FALSE(view.start(KindCurrent, QString(), q, kNow));
    EXPECT_EQ(selected(), 0);
    EXPECT_FALSE(view.printAllowed());
}

// 100,000 matching rows exactly: all are shown and the box comes all the same; a row more is cut off.
TEST_F(ReceivedView, ExactlyTheRowBudgetIsShownWithTheBox)
{
    const QDateTime from(QDate(2026, 11, 1), QTime(0, 0));
    archive(QStringLiteral("E01112026000000.jq"), from, 30000);
    archive(QStringLiteral("E02112026000000.jq"), from.addDays(1), 30000);
    archive(QStringLiteral("E03112026000000_2.jq"), from.addDays(2), 30000);
    live(from.addDays(3), 10000);
    // Longer steps: fewer turns of the loop for the 100,000 rows (the step length is the benchmark's).
    struct Steps {
        int before = TReceivedEventsView::ChunkMs;
        Steps() { TReceivedEventsView::ChunkMs = 200; }
        ~Steps() { TReceivedEventsView::ChunkMs = before; }
    } steps;
    TReceivedEventsView view(shared());
    ASSERT_TRUE(run(view, KindAll, QString(), period(from, kNow)));
    EXPECT_EQ(view.RecCnt(), 100000);
    EXPECT_EQ(selected(), 100000);
    EXPECT_TRUE(view.budgetUsedUp());
    EXPECT_EQ(view.messages(), (QVector<ViewMessage>{{kCapSelection, kTooMany, ViewMessage::Warning, true}}));
    EXPECT_TRUE(view.printAllowed());
    EXPECT_EQ(scalar("select min(EventTime) from mEvents").toString(),
              QStringLiteral("2026-11-01 00:00:00.000"));

    live(from.addDays(4), 1);
    ASSERT_TRUE(run(view, KindAll, QString(), period(from, kNow)));
    EXPECT_EQ(selected(), 100000);
    EXPECT_EQ(scalar("select max(EventTime) from mEvents").toString(),
              QStringLiteral("2026-11-04 02:46:39.000"))
        << "the archives first, then the live journal, each in time order, up to the budget";
    EXPECT_EQ(view.messages().size(), 1);
}

// Only files named by the rule and of the journal's layout are read; the others are written to the
// error log and the rest of the selection goes on.
TEST_F(ReceivedView, BadlyNamedAndForeignArchivesAreSkippedAndLogged)
{
    const QDateTime from(QDate(2026, 12, 10), QTime(0, 0));
    archive(QStringLiteral("E10122026000000.jq"), from, 5);
    archive(QStringLiteral("X10122026000001.jq"), from, 7);
    archive(QStringLiteral("E1012abc.jq"), from, 7);
    archive(QStringLiteral("e10122026000002.jq"), from, 7);
    archive(QStringLiteral("real-file"), from, 7);
    ASSERT_TRUE(
        QFile::link(logs() + QStringLiteral("real-file"), logs() + QStringLiteral("E10122026000003.jq")));
    db::TableDef other = db()->tableDef(QStringLiteral("Events"));
    other.fields.pop_back(); // an older journal without ObjRef
    archive(QStringLiteral("E10122026000004.jq"), from, 7, 1, other);
    // One row that does not fit its field: skipped, logged, the rest of its archive copied.
    archive(QStringLiteral("E10122026000005.jq"), from, 3);
    {
        auto a = db::Database::openFile(logs() + QStringLiteral("E10122026000005.jq"));
        a->exec(QStringLiteral("update Events set ObjRef = 'x' where rowid = 2"));
    }
    live(from.addDays(1), 1);

    TReceivedEventsView view(shared());
    ASSERT_TRUE(run(view, KindAll, QString(), period(from, kNow)));
    EXPECT_EQ(selected(), 5 + 2 + 1);
    QStringList read = view.readArchives();
    read.sort();
    EXPECT_EQ(read, (QStringList{"E10122026000000.jq", "E10122026000005.jq"}));
    EXPECT_EQ(view.failedRows(), 1);
    for (const char *name : {"X10122026000001.jq", "E1012abc.jq", "e10122026000002.jq", "E10122026000003.jq"})
        EXPECT_EQ(
            errorRows(
                QStringLiteral("Файл %1 папки архивов не архив журнала%").arg(QString::fromLatin1(name))),
            1)
            << name;
    EXPECT_EQ(errorRows("Архив журнала E10122026000004.jq не читается: структура не журнала Events%"), 1);
    EXPECT_EQ(errorRows("Выборка: строка 2 из E10122026000005.jq не скопирована (ObjRef%"), 1);
    EXPECT_TRUE(view.messages().isEmpty());

    // A second view tells the error log nothing new about the same files.
    ASSERT_TRUE(run(view, KindAll, QString(), period(from, kNow)));
    EXPECT_EQ(errorRows("Архив журнала E10122026000004.jq не читается%"), 1);
}

// While a selection holds mEvents, no second view starts, neither of this page nor another; the
// running one goes on to its end, and the intake stores events meanwhile.
TEST_F(ReceivedView, ASecondViewIsRefusedWhileTheFirstHoldsTheTable)
{
    const QDateTime from(QDate(2026, 12, 1), QTime(0, 0));
    for (int i = 0; i < 4; ++i)
        archive(QStringLiteral("E0%11220260000.jq").arg(i + 1), from.addDays(i), 1000);
    live(from.addDays(5), 10);
    struct Steps {
        int before = TReceivedEventsView::ChunkMs;
        Steps() { TReceivedEventsView::ChunkMs = 2; } // many short steps
        ~Steps() { TReceivedEventsView::ChunkMs = before; }
    } steps;
    TReceivedEventsView first(shared()), second(shared());
    ViewPeriod p = period(from, kNow);
    ASSERT_TRUE(first.start(KindAll, QString(), p, kNow));
    ASSERT_TRUE(first.running()) << "the copy runs from the event loop";

    EXPECT_FALSE(second.start(KindAll, QString(), p, kNow));
    EXPECT_EQ(second.messages().size(), 2) << "the table cannot be emptied, and the selection is refused";
    EXPECT_EQ(second.messages().value(0).text, QStringLiteral("mEvents.EmptyTable"));
    EXPECT_EQ(second.messages().value(1).caption, kCapSelection);
    EXPECT_FALSE(first.start(KindAll, QString(), p, kNow));
    EXPECT_EQ(first.messages().last().text,
              QStringLiteral("Выборка уже выполняется. Дождитесь её окончания."));
    alarmFrom(QStringLiteral("1234"), QStringLiteral("E130"));
    EXPECT_TRUE(first.running());

    ASSERT_TRUE(sys::waitUntil([&] { return !first.running(); }, 60000));
    EXPECT_EQ(selected(), 4 * 1000 + 10 + 1) << "the event stored meanwhile is in the live journal too";
    EXPECT_TRUE(first.printAllowed());
    // The page's own next view takes the table again.
    ASSERT_TRUE(run(first, KindObject, QStringLiteral("1"), p));
}

TEST_F(ReceivedView, GsmTestsOfThePeriodOrOfOnePanel)
{
    sql("insert into TestsGSM (TestDateTime, ObjRef, Account, LN) values "
        "('2026-12-10 10:00:00.000', 1, '1234', 3), ('2026-12-11 10:00:00.000', 2, '5678', 4), "
        "('2026-12-01 10:00:00.000', 1, '1234', 3)");
    const ViewPeriod p =
        period(QDateTime(QDate(2026, 12, 5), QTime(0, 0)), QDateTime(QDate(2026, 12, 20), QTime(0, 0)));
    db::Query q;
    struct Case {
        int kind;
        const char *value;
        bool selects;
        int rows;
    } cases[] = {{KindAll, "", true, 2},     {KindAccount, "1234", true, 1},
                 {KindAccount, "", true, 0}, {KindAccount, "1234' or '1'='1", true, 0},
                 {KindLine, "3", false, 0},  {KindCurrent, "", false, 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(SelectGsmTests(q, shared(), c.kind, QString::fromLatin1(c.value), p), c.selects) << c.value;
        if (c.selects) {
            EXPECT_EQ(q.recordCount(), c.rows) << c.value;
        }
    }
    EXPECT_EQ(GsmTestsAccountBox().caption, QStringLiteral("Выборка заданной централи"));
}
