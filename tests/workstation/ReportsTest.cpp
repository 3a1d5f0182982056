// The workstation's reports: the print protocol over the archives and Ce, the weekly arming table and
// its nightly run, with the PDFs read back through pdftotext.
#include "WsFixture.h"

#include "common/Schema.h"
#include "platform/db/Database.h"
#include "platform/db/Query.h"
#include "platform/report/Report.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Registry.h"
#include "platform/ui/ScriptedAnswerer.h"
#include "platform/ui/Sound.h"
#include "workstation/data/ArmingTable.h"
#include "workstation/data/Globals.h"
#include "workstation/data/NightlyRun.h"
#include "workstation/data/Settings.h"
#include "workstation/data/SpyProtocol.h"
#include "workstation/data/WorkStDataModule.h"
#include "workstation/ui/AForm.h"
#include "workstation/ui/Reports.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <optional>

using namespace ws;
using wstest::InProcessWorkstation;
using wstest::WsEnv;

namespace
{

// Blocks until pdftotext ends, at most 60 seconds, and returns a marker text if it does not.
// Columns stay side by side in the result, so a test can cut out one table row by its line.
QString pdfText(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    if (!p.waitForFinished(60000))
        return QStringLiteral("<pdftotext did not finish>");
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString iso(const QDateTime &t)
{
    return db::isoDateTime(t);
}

// Only what the tests vary; insertCe fills the other columns with constants.
struct CeRow {
    int type;
    QDateTime at;
    int object;
    QString report;
};

void insertCe(db::Database &d, const QString &table, const CeRow &r)
{
    // :PD is bound once and fills three columns, DateEvent, DateOper and CallMN. NumberMN is
    // 'Группа 3' in each row, which the test of the kinds later looks for in the printed lines.
    d.exec(
        QStringLiteral("insert into \"%1\" (Priority, TypeEventRef, DateEvent, Event, ObjRef, Account, Name, "
                       "DateOper, Users, Report, NumberMN, CallMN) values (1, :PT, :PD, 'E130', :PO, '0012', "
                       "'Тревога', :PD, 'Иванов', :PR, 'Группа 3', :PD)")
            .arg(table),
        {{QStringLiteral("PT"), r.type},
         {QStringLiteral("PD"), iso(r.at)},
         {QStringLiteral("PO"), r.object},
         {QStringLiteral("PR"), r.report}});
}

// A handled-events archive in `folder` with `rows`.
void makeArchive(const QString &path, const QList<CeRow> &rows)
{
    // Works on a copy of the schema's definition, so clearing the password and the initial rows
    // does not reach other users of it. An empty `rows` gives a valid archive with an empty table.
    db::TableDef def = *schema::findTable(QStringLiteral("Ce"));
    def.passwordProtected = false;
    def.initialRows.clear();
    auto a = db::Database::openFile(path, true);
    a->createTable(def, false);
    for (const CeRow &r : rows)
        insertCe(*a, def.name, r);
}

// Times in December 2026. Seconds default to zero, so at(12, 23, 59) is 23:59:00 and a row later
// in that minute would lie past such an end.
QDateTime at(int day, int h, int m = 0, int s = 0)
{
    return QDateTime(QDate(2026, 12, day), QTime(h, m, s));
}

// The workstation is not started in SetUp: a test calls start() when it needs the window, and
// tests of the data layer alone go without it. form(), reports() and setPeriod() dereference ws_,
// so they need start() first.
class Reports : public ::testing::Test
{
protected:
    void SetUp() override
    {
        wstest::quietSettings(env);
        // Plain message boxes need no scripted answer this way; the tests script only the question
        // and the input, and still find the other boxes in the record.
        boxes->setAutoOk(true);
        ui::setSound(std::make_unique<ui::SilentSound>());
        wstest::insertServerRow(env.station, sys::Clock::now());
        // Previews land in this test's own temporary folder, where pdfs() counts them.
        qputenv("STATION_REPORT_DIR", out.path().toUtf8());
        exec(QStringLiteral(
            "insert into ObjList (ID, Name, Adres, Enabled, Prior) values "
            "(101, 'Склад №5', 'ул. Лесная, 7', 1, 1), (102, 'Аптека', 'ул. Речная, 2', 1, 2)"));
    }
    void TearDown() override
    {
        // The window goes first, while the sound, the clock and the settings it may use are still
        // in place. The rest is process-wide state that would otherwise leak into the next test.
        ws_.reset();
        qunsetenv("STATION_REPORT_DIR");
        ui::setSound(nullptr);
        sys::Clock::clearFake();
        resetSettings();
        ResetGlobals();
    }
    // emplace() destroys a workstation that is still there before it builds the new one.
    void start() { ws_.emplace(env.station); }
    TA_Form *form() { return ws_->form; }
    TReports *reports() { return ws_->form->Reports; }
    QString logs() const { return env.station.root() + QStringLiteral("/ws-logs"); }
    QVariant sql(const QString &s, const QVariantMap &p = {}) { return env.station.vesk()->scalar(s, p); }
    void exec(const QString &s, const QVariantMap &p = {}) { env.station.vesk()->exec(s, p); }
    QStringList pdfs() const { return QDir(out.path()).entryList({QStringLiteral("*.pdf")}, QDir::Files); }
    void setPeriod(const QDateTime &from, const QDateTime &to, int kind = 0)
    {
        // The settings are changed directly and then shown in the controls, so that the two agree
        // before a button is clicked.
        ProtocolSettings &p = reports()->protocol();
        p.kind = kind;
        p.begDate = from.date();
        p.begTime = from.time();
        p.endDate = to.date();
        p.endTime = to.time();
        reports()->showProtocolSettings();
    }
    // The archives of the object 101 (and one row each of 102) over 10 to 12 December, and Ce.
    void protocolData()
    {
        QDir().mkpath(logs());
        // With the Ce rows below, object 101 has three rows of type 1 (10, 11 and 12 December) and
        // one of type 4, and object 102 has two of type 1. The row counts in the tests rest on
        // these numbers.
        makeArchive(logs() + "/C10122026080000.jq", {{1, at(10, 8), 101, "Первая тревога"},
                                                     {1, at(10, 9), 102, "Чужая тревога"},
                                                     {4, at(10, 10), 101, "Снятие склада"}});
        makeArchive(logs() + "/C11122026080000.jq", {{1, at(11, 8), 101, "Вторая тревога"}});
        // Older than the period: never read.
        makeArchive(logs() + "/C01122026080000.jq", {{1, at(1, 8), 101, "Старая тревога"}});
        // A registration archive is not a handled-events one.
        db::TableDef ev = *schema::findTable(QStringLiteral("Events"));
        ev.passwordProtected = false;
        ev.initialRows.clear();
        // The handle is a temporary, so it is released at the end of the statement.
        db::Database::openFile(logs() + "/E10122026080000.jq", true)->createTable(ev, false);
        insertCe(*env.station.vesk(), QStringLiteral("Ce"), {1, at(12, 7), 101, "Третья тревога"});
        insertCe(*env.station.vesk(), QStringLiteral("Ce"), {1, at(12, 6), 102, "Ещё чужая"});
    }

    // Members are destroyed in reverse order, so the station outlives the workstation that runs on
    // it.
    WsEnv env;
    ui::ScopedScriptedAnswerer boxes;
    QTemporaryDir out;
    std::optional<InProcessWorkstation> ws_;
};

TEST_F(Reports, ProtocolOfAnObjectOverArchivesAndCeInTimeOrder)
{
    if (QStandardPaths::findExecutable("pdftotext").isEmpty())
        GTEST_SKIP() << "pdftotext is not installed";
    start();
    protocolData();
    setPeriod(at(9, 0), at(12, 23, 59));
    // The answers are used up in order: Yes to the question, then the object number, whose blanks
    // must be ignored.
    boxes->press(ui::Button::Yes).enter(QStringLiteral(" 101 "));
    reports()->PrinBtnClick();
    EXPECT_TRUE(boxes->failures().isEmpty()) << boxes->failures().join('\n').toStdString();
    ASSERT_EQ(boxes->boxes().size(), 2);
    EXPECT_EQ(boxes->boxes()[0].caption, QStringLiteral("Печать протокола"));
    EXPECT_EQ(boxes->boxes()[0].text,
              QStringLiteral("Протокол с 00:00 09.12.2026\n\r               по 23:59 12.12.2026"));
    // This default is also what a cancelled input box stands for, see ObjectAnswers.
    EXPECT_EQ(boxes->boxes()[1].defaultText, QStringLiteral("1000"));
    ASSERT_EQ(pdfs().size(), 1);
    const QString text = pdfText(report::lastPreviewFile());
    EXPECT_TRUE(text.contains(QStringLiteral("Отчет о тревожных сообщениях"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Склад №5")));
    EXPECT_TRUE(text.contains(QStringLiteral("ул. Лесная, 7")));
    // indexOf() gives -1 for a missing text. Once the first is known to be found, the two
    // comparisons prove both presence and time order for the others.
    const int first = text.indexOf(QStringLiteral("Первая тревога"));
    const int second = text.indexOf(QStringLiteral("Вторая тревога"));
    const int third = text.indexOf(QStringLiteral("Третья тревога"));
    EXPECT_GE(first, 0);
    EXPECT_GT(second, first);
    EXPECT_GT(third, second);
    // Each is left out for its own reason: two rows belong to object 102, one has type 4, one is
    // from 1 December, and the last is the name of object 102.
    for (const char *other : {"Чужая тревога", "Ещё чужая", "Снятие склада", "Старая тревога", "Аптека"})
        EXPECT_FALSE(text.contains(QString::fromUtf8(other))) << other;
    // The run's rows never touch the shared protocol table, and its table is gone.
    EXPECT_EQ(sql("select count(*) from RepCE").toInt(), 0);
    // temp.sqlite_master lists the temporary tables of one connection only, so the question must
    // go through the workstation's own connection.
    EXPECT_EQ(ws_->dm->WorkStDB->scalar("select count(*) from temp.sqlite_master").toInt(), 0);
}

TEST_F(Reports, KindsSelectTheirTypesAndGroupColumns)
{
    protocolData();
    // The seconds come from type % 60, which gives 2, 8, 4 and 32. By time the order is therefore
    // 2, 64, 8, 512 and not the order of the numbers, so sorting by type would be noticed.
    for (int type : {2, 8, 64, 512})
        insertCe(*env.station.vesk(), "Ce",
                 {type, at(12, 8, type % 60), 101, QStringLiteral("тип %1").arg(type)});
    // `reports` lists the texts a kind must select for object 101 in any order, and `group` says
    // whether the two group columns are printed.
    struct Case {
        int kind;
        QStringList reports;
        bool group;
    } cases[] = {
        {0, {"Первая тревога", "Вторая тревога", "Третья тревога"}, true},
        {1, {"тип 64"}, false},
        {2, {"Снятие склада", "тип 8"}, false},
        {3,
         {"Первая тревога", "Снятие склада", "Вторая тревога", "Третья тревога", "тип 2", "тип 8", "тип 64",
          "тип 512"},
         true},
        {4, {"тип 2"}, false},
    };
    for (const Case &c : cases) {
        SpyQuery q{c.kind, at(9, 0), at(12, 23, 59), 101};
        // A new collection for each kind, so no rows carry over from the kind before.
        SpyCollection run(env.station.vesk());
        run.collect(q, logs());
        QStringList got;
        const QList<QVariantMap> rows = run.rows();
        for (const QVariantMap &r : rows)
            got << r.value("Report").toString();
        // The expected texts are put in order by the DateEvent of the collected rows. The lookup
        // goes by report text, so these texts must stay unique. A text that was not collected gets
        // a null time and still makes the lists differ.
        QStringList want = c.reports;
        // Ce's rows of the same day come after the archives', by time.
        std::sort(want.begin(), want.end(), [&](const QString &a, const QString &b) {
            auto when = [&](const QString &t) {
                for (const QVariantMap &r : rows)
                    if (r.value("Report").toString() == t)
                        return r.value("DateEvent").toDateTime();
                return QDateTime();
            };
            return when(a) < when(b);
        });
        EXPECT_EQ(got, want) << "kind " << c.kind;
        // The lines are taken from the report object itself, so this test needs neither a PDF nor
        // pdftotext.
        const QString all = SpyReport(q, rows, at(13, 9)).lineTexts().join('\n');
        // Both headings appear for kinds 0 and 3 and are absent for 1, 2 and 4, while the group
        // number from NumberMN is printed for each of them.
        EXPECT_EQ(all.contains(QStringLiteral("ВГ №")), c.group) << "kind " << c.kind;
        EXPECT_EQ(all.contains(QStringLiteral("ПГ")), c.group) << "kind " << c.kind;
        EXPECT_TRUE(all.contains(QStringLiteral("Группа 3")) || rows.isEmpty()) << "the group number always";
        EXPECT_TRUE(all.contains(SpyTitle(c.kind)));
    }
}

TEST(SpyProtocol, ObjectAnswers)
{
    // An empty `object` has two meanings, told apart by `ok`: with true it stands for every
    // object, with false the text was refused.
    struct Case {
        QString text;
        bool confirmed;
        bool ok;
        std::optional<int> object;
    } cases[] = {
        {"1000", false, true, 1000},       // cancelled: the box's default
        {"", true, true, std::nullopt},    // empty: every object
        {"   ", true, true, std::nullopt}, // blanks only: every object
        {" 101 ", true, true, 101},         {"12a", true, false, std::nullopt},
        {"1.5", true, false, std::nullopt},
    };
    for (const Case &c : cases) {
        const SpyObjectAnswer a = ParseSpyObjectAnswer(c.text, c.confirmed);
        EXPECT_EQ(a.ok, c.ok) << c.text.toStdString();
        EXPECT_EQ(a.object, c.object) << c.text.toStdString();
        // An error text is there exactly when the answer is refused.
        EXPECT_EQ(a.error.isEmpty(), c.ok) << c.text.toStdString();
    }
}

TEST_F(Reports, AnEmptyAnswerMeansEveryObjectAndCancelMeansObject1000)
{
    start();
    protocolData();
    // Object 1000 needs a row of its own, otherwise the cancelled run would have nothing to show.
    insertCe(*env.station.vesk(), "Ce", {1, at(12, 9), 1000, "Пульт"});
    setPeriod(at(9, 0), at(12, 23, 59));
    // First a protocol of object 101, then an empty answer: the earlier object stays out of it.
    boxes->press(ui::Button::Yes)
        .enter("101")
        .press(ui::Button::Yes)
        .enter("")
        .press(ui::Button::Yes)
        .cancelInput();
    reports()->PrinBtnClick();
    reports()->PrinBtnClick();
    // The preview's text file has the PDF's name with another extension. It is read before the
    // third run, because lastPreviewFile() then names a newer file.
    const QString every = QString::fromUtf8([&] {
        QFile f(report::lastPreviewFile().replace(".pdf", ".txt"));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }());
    // Rows of 101, 102 and 1000 together show that the number from the first run no longer limits
    // the second.
    for (const char *t : {"Первая тревога", "Чужая тревога", "Ещё чужая", "Третья тревога", "Пульт"})
        EXPECT_TRUE(every.contains(QString::fromUtf8(t))) << t;
    reports()->PrinBtnClick();
    QFile f(report::lastPreviewFile().replace(".pdf", ".txt"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString cancelled = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(cancelled.contains(QStringLiteral("Пульт")));
    // The third run must narrow down to object 1000 again after one that took every object.
    EXPECT_FALSE(cancelled.contains(QStringLiteral("Первая тревога")));
    EXPECT_EQ(pdfs().size(), 3);
    EXPECT_TRUE(boxes->failures().isEmpty()) << boxes->failures().join('\n').toStdString();
}

TEST_F(Reports, BadInputPrintsNothing)
{
    start();
    protocolData();
    // Not a number: the error box.
    setPeriod(at(9, 0), at(12, 23, 59));
    boxes->press(ui::Button::Yes).enter("сто");
    reports()->PrinBtnClick();
    // Three boxes: the question, the input and the error, which needed no scripted answer.
    ASSERT_EQ(boxes->boxes().size(), 3);
    EXPECT_EQ(boxes->boxes()[2].icon, ui::Icon::Error);
    EXPECT_TRUE(boxes->boxes()[2].text.contains(QStringLiteral("сто")));
    // The end before the start: nothing selected, and the box says so.
    boxes->clear();
    // After clear() the record starts from zero again, so the indexes below count this run's boxes
    // only. The period runs from 12 back to 9 December.
    setPeriod(at(12, 0), at(9, 0));
    boxes->press(ui::Button::Yes).enter("101");
    reports()->PrinBtnClick();
    ASSERT_EQ(boxes->boxes().size(), 3);
    EXPECT_EQ(boxes->boxes()[2].text, SpyBadPeriodText());
    // No to the question: nothing asked further.
    boxes->clear();
    setPeriod(at(9, 0), at(12, 23, 59));
    // No input answer is scripted here, because No has to end the run before the number is asked
    // for.
    boxes->press(ui::Button::No);
    reports()->PrinBtnClick();
    EXPECT_EQ(boxes->boxes().size(), 1);
    // Holds for the three runs above together: none of them wrote a preview.
    EXPECT_TRUE(pdfs().isEmpty());
    SpyCollection run(env.station.vesk());
    // The collection itself refuses the reversed period, independent of the window. Kind 3 without
    // an object is the widest choice, so an empty result can only come from the period.
    const SpyCollection::Result r = run.collect({3, at(12, 0), at(9, 0), std::nullopt}, logs());
    EXPECT_TRUE(r.badPeriod);
    EXPECT_EQ(run.rowCount(), 0);
}

TEST_F(Reports, TheBudgetStopsEverySourceWithOneBox)
{
    start();
    protocolData();
    // The archive of 10 December alone has two rows of object 101 for kind 3, which uses up the
    // budget. The next archive and Ce still hold matching rows, yet only one box may appear.
    reports()->protocolBudget = 2;
    setPeriod(at(9, 0), at(12, 23, 59), 3);
    boxes->press(ui::Button::Yes).enter("101");
    reports()->PrinBtnClick();
    QStringList budget;
    // The question and the input are recorded too, so the budget box is picked out by its caption.
    for (const ui::BoxRecord &b : boxes->boxes())
        if (b.caption == SpyBudgetCaption())
            budget << b.text;
    EXPECT_EQ(budget, QStringList{SpyBudgetText()});
    QFile f(report::lastPreviewFile().replace(".pdf", ".txt"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    // What was collected up to the limit is still printed; only the later rows are missing.
    EXPECT_TRUE(text.contains(QStringLiteral("Первая тревога")));
    EXPECT_TRUE(text.contains(QStringLiteral("Снятие склада")));
    EXPECT_FALSE(text.contains(QStringLiteral("Вторая тревога")));
    EXPECT_FALSE(text.contains(QStringLiteral("Третья тревога")));

    // Exactly the budget: no box.
    SpyCollection run(env.station.vesk());
    // Kind 0 has exactly three rows for object 101. A budget of 3 is reached but not exceeded, so
    // the flag stays false.
    const SpyCollection::Result r = run.collect({0, at(9, 0), at(12, 23, 59), 101}, logs(), 3);
    EXPECT_FALSE(r.budgetExceeded);
    EXPECT_EQ(r.rows, 3);
}

TEST_F(Reports, ArchivesOutsideThePeriodAreSkippedByTheirTimes)
{
    QDir().mkpath(logs());
    // Its last row at the start: skipped; its first row after the end: skipped.
    makeArchive(logs() + "/C1.jq", {{1, at(5, 8), 101, "a"}, {1, at(9, 0), 101, "на начале"}});
    // Starts on 13 December, after the end of the period.
    makeArchive(logs() + "/C2.jq", {{1, at(13, 8), 101, "после"}});
    // Begins before the period but reaches one second into it, so the archive has to be read
    // although its first row does not count.
    makeArchive(logs() + "/C3.jq", {{1, at(8, 8), 101, "b"}, {1, at(9, 0, 1), 101, "внутри"}});
    // An archive without rows has no times to compare and must fall outside any period without
    // being reported as unreadable.
    makeArchive(logs() + "/C4.jq", {});
    QFile junk(logs() + "/C5.jq");
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a database");
    junk.close();
    QStringList skipped;
    // Files that cannot be opened as a database are named in `skipped` and do not stop the index.
    const QList<SpyArchive> index = SpyArchiveIndex(logs(), &skipped);
    EXPECT_EQ(skipped, QStringList{"C5.jq"});
    QStringList read;
    for (const SpyArchive &a : index)
        if (SpyArchiveInPeriod(a, at(9, 0), at(12, 0)))
            read << a.name;
    EXPECT_EQ(read, QStringList{"C3.jq"});
    SpyCollection run(env.station.vesk());
    const SpyCollection::Result r = run.collect({0, at(9, 0), at(12, 0), 101}, logs());
    // Ce is listed as a source even though it adds no row here. The one row counted is the one at
    // 00:00:01 on 9 December.
    EXPECT_EQ(r.sources, (QStringList{"C3.jq", "CE.db"}));
    EXPECT_EQ(r.rows, 1);
}

TEST_F(Reports, TwoConnectionsCollectAtOnceWithoutSeeingEachOther)
{
    protocolData();
    // Temporary tables belong to one connection, so a second connection stands for a second
    // workstation.
    auto other = db::Database::openFolder(env.station.veskFolder());
    SpyCollection a(env.station.vesk()), b(other);
    // A third program holds the shared folder's write lock meanwhile: the runs write only their own
    // tables and never wait for it.
    auto writer = db::Database::openFolder(env.station.veskFolder());
    writer->exec("BEGIN IMMEDIATE");
    // Both collect before either is read, so rows ending up in a common table would show in the
    // loops below.
    a.collect({0, at(9, 0), at(12, 23, 59), 101}, logs());
    b.collect({0, at(9, 0), at(12, 23, 59), 102}, logs());
    writer->exec("ROLLBACK");
    for (const QVariantMap &r : a.rows())
        EXPECT_EQ(r.value("ObjRef").toInt(), 101);
    for (const QVariantMap &r : b.rows())
        EXPECT_EQ(r.value("ObjRef").toInt(), 102);
    // The loops above also pass on an empty list, so the counts are needed: three rows for 101,
    // and for 102 one from an archive and one from Ce.
    EXPECT_EQ(a.rowCount(), 3);
    EXPECT_EQ(b.rowCount(), 2);
}

// ---- The arming table ----------------------------------------------------------------------------

class Arming : public Reports
{
protected:
    // Object 102 has two accounts, and 0103 has IncludeArmed 0. Two of the three panels therefore
    // belong in the arming table.
    void panels()
    {
        exec("insert into CentralList (ObjRef, Account, Enabled, IncludeArmed) values "
             "(101, '0101', 1, 1), (102, '0102', 1, 1), (102, '0103', 1, 0)");
    }
    // An invalid QDateTime is stored as NULL, meaning the panel has no such time.
    void times(const QString &account, const QDateTime &disarmed, const QDateTime &armed)
    {
        exec("update CentralList set TimeDisArmed = :PD, TimeArmed = :PA where Account = :PAcc",
             {{"PD", disarmed.isValid() ? QVariant(iso(disarmed)) : QVariant()},
              {"PA", armed.isValid() ? QVariant(iso(armed)) : QVariant()},
              {"PAcc", account}});
    }
    QString cell(const QString &account, const char *field)
    {
        db::Query q(env.station.vesk(),
                    QStringLiteral("select %1 from RepCO where Account = :PA").arg(field));
        q.setParam("PA", account);
        q.open();
        return q.eof() ? QStringLiteral("<none>") : TWorkStDataModule::RepCOTimeText(q.value(0));
    }
};

// 2026-12-14 is a Monday.
TEST_F(Arming, TodaysTimesOfEachPanel)
{
    panels();
    times("0101", at(16, 8), at(16, 7));  // disarmed 08:00, armed 07:00 the same day
    times("0102", at(15, 9), at(15, 18)); // yesterday only
    // 16 December is a Wednesday, so the run fills the third pair of columns, O3 and C3.
    UpdateArmingTables(*env.station.vesk(), QDate(2026, 12, 16));
    EXPECT_EQ(cell("0101", "O3"), "08:00");
    // The arming at 07:00 came before the disarming at 08:00, so it does not close that day's pair
    // and shows as "-".
    EXPECT_EQ(cell("0101", "C3"), "-");
    EXPECT_EQ(cell("0102", "O3"), "-");
    EXPECT_EQ(cell("0102", "C3"), "-");
    EXPECT_EQ(cell("0101", "O4"), "") << "days not reached stay empty";
    EXPECT_EQ(cell("0103", "O3"), "<none>") << "a panel outside the arming lists";
    db::Query d(env.station.vesk(), "select D1, D7 from RepCOD");
    d.open();
    ASSERT_FALSE(d.eof());
    // D1 and D7 hold the Monday and the Sunday around the 16th, whatever weekday the run falls on.
    EXPECT_EQ(d.value("D1").toDate(), QDate(2026, 12, 14));
    EXPECT_EQ(d.value("D7").toDate(), QDate(2026, 12, 20));
    // Armed later the same day: both times.
    times("0101", at(16, 8), at(16, 19, 30));
    // A second run on the same day writes the day's columns anew, so an arming that came later
    // replaces the "-".
    UpdateArmingTables(*env.station.vesk(), QDate(2026, 12, 16));
    EXPECT_EQ(cell("0101", "C3"), "19:30");
}

TEST_F(Arming, MondayAndANewWeekClearTheDays)
{
    panels();
    times("0101", at(16, 8), at(16, 9));
    UpdateArmingTables(*env.station.vesk(), QDate(2026, 12, 16));
    // The next Wednesday without a Monday run: a new week all the same.
    times("0101", at(23, 8), at(23, 9));
    // The stored week is 14 to 20 December and the 23rd lies outside it, which alone must cause
    // the reset.
    const ArmingRun next = UpdateArmingTables(*env.station.vesk(), QDate(2026, 12, 23));
    EXPECT_TRUE(next.reset);
    EXPECT_EQ(cell("0101", "O3"), "08:00");
    // No run took place on the 22nd, so Tuesday's time is put in by hand to have something a reset
    // would wipe.
    exec("update RepCO set O2 = '2026-12-22 10:00:00.000'");
    // Thursday of the same week keeps Tuesday.
    EXPECT_FALSE(UpdateArmingTables(*env.station.vesk(), QDate(2026, 12, 24)).reset);
    EXPECT_EQ(cell("0101", "O2"), "10:00");
    // Monday clears every day.
    const ArmingRun monday = UpdateArmingTables(*env.station.vesk(), QDate(2026, 12, 28));
    // After the reset Monday is the day of the run and gets "-", since the panel has no time on
    // the 28th, while Tuesday is empty again.
    EXPECT_TRUE(monday.reset);
    EXPECT_EQ(cell("0101", "O2"), "");
    EXPECT_EQ(cell("0101", "O1"), "-");
}

TEST_F(Arming, MissingRowsAreAddedOnceAndLeftPanelsStay)
{
    panels();
    // Accounts 0101 and 0102 are added and 0103 is not. The repeated run finds both rows and adds
    // none.
    EXPECT_EQ(UpdateArmingTables(*env.station.vesk(), QDate(2026, 12, 16)).added, 2);
    EXPECT_EQ(UpdateArmingTables(*env.station.vesk(), QDate(2026, 12, 16)).added, 0);
    exec("update CentralList set IncludeArmed = 0 where Account = '0102'");
    UpdateArmingTables(*env.station.vesk(), QDate(2026, 12, 17));
    // A panel taken off the arming list keeps the row it already has.
    EXPECT_EQ(sql("select count(*) from RepCO").toInt(), 2);
}

TEST_F(Arming, ARunIsOneTransaction)
{
    panels();
    // The day's time of the second panel cannot be written: nothing of the run stays, neither the
    // rows it added nor the week.
    exec("create trigger RefuseSecond before update of O3 on RepCO when new.Account = '0102' "
         "begin select raise(abort, 'refused'); end");
    // SQLite's raise(abort) undoes only the failing statement and leaves a transaction open. The
    // rows added earlier can vanish only if the run rolls back as a whole.
    EXPECT_THROW(UpdateArmingTables(*env.station.vesk(), QDate(2026, 12, 16)), std::exception);
    EXPECT_EQ(sql("select count(*) from RepCO").toInt(), 0);
    EXPECT_EQ(sql("select count(*) from RepCOD").toInt(), 0);
    exec("drop trigger RefuseSecond");
    // The same connection must be able to run again after the failure, and it adds both rows as if
    // the first attempt had not been.
    EXPECT_EQ(UpdateArmingTables(*env.station.vesk(), QDate(2026, 12, 16)).added, 2);
}

TEST_F(Arming, TheButtonPreviewsTheWeeksTable)
{
    if (QStandardPaths::findExecutable("pdftotext").isEmpty())
        GTEST_SKIP() << "pdftotext is not installed";
    panels();
    times("0101", at(16, 8), at(16, 7));
    start();
    // The previewed week follows from the clock: the 16th gives 14 to 20 December.
    sys::Clock::setFake(at(16, 12));
    EXPECT_EQ(reports()->O_Btn->objectName(), "O_Btn");
    EXPECT_EQ(reports()->O_Btn->text(), "С/П");
    reports()->O_Btn->click();
    ASSERT_EQ(pdfs().size(), 1);
    const QString text = pdfText(report::lastPreviewFile());
    EXPECT_TRUE(text.contains(ClOpTitle(QDate(2026, 12, 14), QDate(2026, 12, 20)))) << text.toStdString();
    const char *days[] = {"Пн", "Вт", "Ср", "Чт", "Пт", "Сб", "Нд"};
    // With -1 as the start, the first comparison only asks that Monday is found; the later ones
    // ask that each day stands after the one before.
    int last = -1;
    for (int i = 0; i < 7; ++i) {
        const int pos =
            text.indexOf(QString::fromUtf8(days[i]) + " " + report::dateText(QDate(2026, 12, 14 + i)));
        EXPECT_GT(pos, last) << days[i];
        last = pos;
    }
    const int line = text.indexOf(QRegularExpression("101\\s+0101\\s"));
    ASSERT_GE(line, 0) << text.toStdString();
    // The line is cut out and its runs of blanks are joined. Empty cells disappear that way, so
    // the two values left are Wednesday's O3 and C3.
    const QString row = text.mid(line, text.indexOf('\n', line) - line).simplified();
    EXPECT_EQ(row, "101 0101 08:00 -") << row.toStdString() << " (Monday and Tuesday not reached)";
    // Disabled, the button's run previews nothing.
    reports()->O_Btn->setEnabled(false);
    // A click on a disabled button does not reach its handler, so the handler is called directly
    // to test its own check.
    reports()->O_BtnClick();
    EXPECT_EQ(pdfs().size(), 1);
}

// ---- The nightly run -----------------------------------------------------------------------------

TEST_F(Arming, NightlyRunOnceForTheEarlierDayAcrossMidnight)
{
    panels();
    times("0101", at(16, 8), at(16, 7));
    start();
    // A tenth of a second too early for the last minute of the day. The next tick below comes 60.6
    // seconds later, so no tick falls inside 23:59 at all and the run must be caught up after
    // midnight.
    sys::Clock::setFake(QDateTime(QDate(2026, 12, 16), QTime(23, 58, 59, 900)));
    EXPECT_FALSE(reports()->TimerAckMRCTimer());
    times("0101", at(17, 0, 0), at(17, 0, 0)); // a new day's events must not count for the 16th
    sys::Clock::setFake(QDateTime(QDate(2026, 12, 17), QTime(0, 0, 0, 500)));
    // The result is the day the run was made for, not the day on the clock.
    EXPECT_EQ(reports()->TimerAckMRCTimer(), QDate(2026, 12, 16));
    EXPECT_FALSE(reports()->TimerAckMRCTimer());
    EXPECT_TRUE(pdfs().isEmpty()) << "nothing previewed at night";
    EXPECT_TRUE(reports()->O_Btn->isEnabled());
    // The panel's times were overwritten with those of the 17th, so nothing is left to show for
    // the 16th, and the 17th itself is not reached yet.
    EXPECT_EQ(cell("0101", "O3"), "-");
    EXPECT_EQ(cell("0101", "O4"), "");
    sys::Registry reg;
    ASSERT_TRUE(reg.openKey(NightlyRun::registryKey(), false));
    // The day done is kept in the registry, where it outlives the program.
    EXPECT_EQ(reg.readString(NightlyRun::registryValue()), "2026-12-16");
    EXPECT_TRUE(QDir(logs()).entryList({"*.pdf"}).isEmpty()) << "a Wednesday writes no file";
}

TEST_F(Arming, NightlyRunOnASundayWritesTheWeekOnceAcrossARestart)
{
    if (QStandardPaths::findExecutable("pdftotext").isEmpty())
        GTEST_SKIP() << "pdftotext is not installed";
    panels();
    times("0101", at(20, 8), at(20, 7));
    start();
    sys::Clock::setFake(QDateTime(QDate(2026, 12, 20), QTime(23, 59, 1)));
    // This tick falls inside 23:59, so the run is for the current day, a Sunday, and also writes
    // the week to a file named after that day.
    EXPECT_EQ(reports()->TimerAckMRCTimer(), QDate(2026, 12, 20));
    sys::Clock::setFake(QDateTime(QDate(2026, 12, 20), QTime(23, 59, 40)));
    EXPECT_FALSE(reports()->TimerAckMRCTimer()) << "a second tick inside the minute";
    const QString file = logs() + "/20.12.2026.pdf";
    ASSERT_TRUE(QFile::exists(file));
    const QString text = pdfText(file);
    EXPECT_TRUE(text.contains("Нд 20.12.2026"));
    EXPECT_TRUE(text.contains("08:00"));
    // A restart within the minute does not run again.
    QFile::remove(file);
    // The new workstation starts with no memory of the run, so only what was stored outside it can
    // prevent another one.
    ws_.reset();
    sys::Clock::clearFake();
    start();
    sys::Clock::setFake(QDateTime(QDate(2026, 12, 20), QTime(23, 59, 50)));
    EXPECT_FALSE(reports()->TimerAckMRCTimer());
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(pdfs().isEmpty());
}

TEST_F(Reports, ControlsCarryTheirNamesAndEditTheSettings)
{
    start();
    // The controls are looked up by object name, so renaming one breaks this test even if the
    // member in the code stays the same.
    for (const char *name : {"LogoGroup", "SelBegT", "SelBegDT", "SelEndT", "SelEndDT", "PrinBtn", "O_Btn"})
        EXPECT_NE(form()->findChild<QWidget *>(QString::fromLatin1(name)), nullptr) << name;
    EXPECT_EQ(reports()->PrinBtn->text(), "Отчет");
    EXPECT_EQ(reports()->PrinBtn->toolTip(), "Печать протокола");
    EXPECT_EQ(reports()->O_Btn->toolTip(), "Табель постановки/снятия");
    // The button's id in the group is the protocol kind itself. The controls are changed here
    // without setPeriod(), so the values must come from their own signals.
    reports()->LogoButtons->button(4)->click();
    reports()->SelEndT->setTime(QTime(18, 30));
    EXPECT_EQ(reports()->protocol().kind, 4);
    EXPECT_EQ(reports()->protocol().endTime, QTime(18, 30));
    EXPECT_TRUE(form()->TimerAckMRC->isActive());
    // A tick once a minute can drift past 23:59, which is the case
    // NightlyRunOnceForTheEarlierDayAcrossMidnight plays through.
    EXPECT_EQ(form()->TimerAckMRC->interval(), 60000);
}

} // namespace
