// The reports of an opened backup archive on the page " Архив ": a backup made by the real
// archiver, opened by the archive view, reported through the page's controls as PDF files read
// back with pdftotext.
#include "ServerFixture.h"
#include "support/Paths.h"

#include "common/Password.h"
#include "platform/report/Report.h"
#include "platform/ui/ScriptedAnswerer.h"
#include "platform/ui/TableModel.h"
#include "platform/ui/UiScript.h"
#include "server/console/ArchivePage.h"
#include "server/console/ArchiveReports.h"
#include "server/console/RadioGroup.h"
#include "server/console/VeskForm.h"
#include "server/data/ArchiveView.h"
#include "server/data/Backup.h"
#include "server/data/Globals.h"

#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>

using namespace halvorne;
using testsupport::ServerEnv;

namespace
{

// Proves that archive reports print the archived rows for one object and period, by searching the
// text of the produced PDF for marker names. The fixture fills the journals, starts the server,
// makes a backup and only then changes the live tables, so a leak from the live data shows up as a
// forbidden marker. A test then opens the archive, sets the period, picks the object by number and
// presses the report button. Answers to dialogs are queued before the step that raises them, and
// UI steps run as script lines.
QString pdfText(const QString &path)
{
    QProcess p;
    // The option -layout keeps the columns of a row on one line, and the final "-" sends the text
    // to standard output instead of a file.
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    // waitForFinished also returns false when the program could not be started; the returned text
    // has none of the markers, so the checks that expect a row fail and print it.
    if (!p.waitForFinished(30000))
        return QStringLiteral("<pdftotext did not finish>");
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The type bits of the journal rows of object 7, one row each ("Шлейф_<bit>_").
const int kBits[] = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384};

// Owns the station, the running server and the scripted user for one test. The database is filled
// before the server starts, and the archive is made before the live rows change; swapping either
// order would alter what the tests prove.
class ArchiveReportsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testsupport::ResetServerGlobals();
        env = std::make_unique<ServerEnv>(true);
        const QString root = env->station.root();
        ASSERT_TRUE(QFile::link(testsupport::program(QStringLiteral("rar")), root + "/rar"));
        auto vesk = env->station.vesk();
        // The table stores a hash, so the password is hashed here and given in plain form at the
        // login below.
        vesk->exec(
            QStringLiteral("insert into VeskUsers (UserName, Password, AccLevel) values ('Админ', :P4, 4)"),
            {{QStringLiteral("P4"), station::hashPassword(QStringLiteral("secret4"))}});
        exec("insert into ObjList (ID, Name, Adres) values (7, 'Склад', 'ул. Ленина, 1'), "
             "(8, 'Аптека', 'пр. Мира, 5')");
        exec("insert into CentralList (ObjRef, Account, TypeRef) values (7, '0777', 1), (8, '0888', 1)");
        // The index drives the whole row: for i = 6 the bit is 64, the code E106, the name
        // "Шлейф_64_" and the time 10:06:00. The second arg() replaces both places of %2, the type
        // and the name, and the minute is padded to two digits. With 15 rows the times run from
        // 10:00 to 10:14, well inside the period used by the tests.
        for (int i = 0; i < int(std::size(kBits)); ++i)
            vesk->exec(
                QStringLiteral("insert into Ce (ObjRef, Account, Event, TypeEventRef, Name, DateEvent, "
                               "Users, Report) values (7, '0777', 'E%1', %2, 'Шлейф_%2_', :P, "
                               "'Петров', 'Выезд')")
                    .arg(100 + i)
                    .arg(kBits[i]),
                {{QStringLiteral("P"),
                  QStringLiteral("2026-03-01 10:%1:00.000").arg(i, 2, 10, QLatin1Char('0'))}});
        // Outside the period, at its end, of another object, of a type without a row of its own.
        exec("insert into Ce (ObjRef, Account, Event, TypeEventRef, Name, DateEvent) values "
             "(7, '0777', 'E900', 1, 'Шлейф_рано_', '2026-03-01 07:59:59.000'), "
             "(7, '0777', 'E901', 1, 'Шлейф_поздно_', '2026-03-01 20:00:01.000'), "
             "(7, '0777', 'E902', 1, 'Шлейф_край_', '2026-03-01 20:00:00.000'), "
             "(8, '0888', 'E903', 1, 'Шлейф_чужой_', '2026-03-01 12:00:00.000'), "
             "(7, '0777', 'E904', 99, 'Шлейф_без_типа_', '2026-03-01 12:00:00.000')");
        // For account 0777 two rows fall inside the period, one is a day early, and the last row
        // belongs to another account, so the received report must count 2.
        exec("insert into Events (EventTime, RcvNumber, LnNumber, Account, Event) values "
             "('2026-03-01 09:00:00.000', '01', '2', '0777', 'E130'), "
             "('2026-03-01 11:30:00.000', '01', '3', '0777', 'R401'), "
             "('2026-02-28 11:30:00.000', '01', '2', '0777', 'E999'), "
             "('2026-03-01 11:00:00.000', '01', '2', '0888', 'E555')");
        form = testsupport::StartServerInProcess();
        ASSERT_TRUE(ArchivePage && ArchiveReports);
        answers->setAutoOk(true);
        answers->logIn(QStringLiteral("Админ"), QStringLiteral("secret4"));
        step("page Control Настройки");
        step("page SettingControl Архив");

        // The backup, then changes of the live tables that the archive must not show.
        ArchivePage->CopyBtn->click();
        // The live tables may change only after the backup has ended, or the changes could get
        // into the archive.
        ASSERT_TRUE(WaitForBackup(60000));
        ASSERT_TRUE(QFileInfo::exists(root + "/db_bckup/resdb1.rar"));
        exec("update ObjList set Name = 'Изменено' where ID = 7");
        // This row matches the object, the type and the period, so its absence from the archive is
        // the one thing that keeps it out of a report.
        exec("insert into Ce (ObjRef, Account, Event, TypeEventRef, Name, DateEvent) values "
             "(7, '0777', 'E905', 1, 'Шлейф_живой_', '2026-03-01 12:00:00.000')");
        // The environment belongs to the whole process, so TearDown removes the variable again
        // before the temporary folder is deleted.
        qputenv("STATION_REPORT_DIR", reports.path().toLocal8Bit());
    }
    void TearDown() override
    {
        qunsetenv("STATION_REPORT_DIR");
        // Google Test calls TearDown even after a failed ASSERT in SetUp, when the page may not
        // have been created.
        if (ArchivePage)
            ArchivePage->ArchObjModel->setTable(nullptr);
        ArchiveObjList().close();
        ArchiveObjList().setDatabase(nullptr);
        testsupport::StopServerInProcess(form);
        // The station goes last, after the table has let go of its database and the server has
        // stopped.
        env.reset();
    }
    void exec(const char *sql) { env->station.vesk()->exec(QString::fromUtf8(sql)); }
    // A failed step is recorded with its line and reason, and the test goes on.
    void step(const QString &line)
    {
        QString why;
        EXPECT_TRUE(script.runStep(line, &why)) << line.toStdString() << ": " << why.toStdString();
    }
    // The file is queued first because the click asks for it. A failed ASSERT here leaves just
    // this helper, not the calling test.
    void openArchive()
    {
        answers->chooseFile(env->station.root() + "/db_bckup/resdb1.rar");
        step("click RunArchBtn");
        ASSERT_TRUE(ArchiveObjList().isOpen());
    }
    // The limits are set against the seeded rows: 07:59:59 and 20:00:01 lie one second outside,
    // while 20:00:00 lies on the end and counts as inside.
    void period()
    {
        step("set A_Date_B 2026-03-01");
        step("set A_Time_B 08:00:00");
        step("set A_Date_E 2026-03-01");
        step("set A_Time_E 20:00:00");
    }
    // The text of the report that the button "Отчет" previews now.
    QString report()
    {
        // The path is remembered to tell a new preview from the last one. If it did not change, an
        // empty text is returned, so an old report can't satisfy the checks.
        const QString before = report::lastPreviewFile();
        step("click Rep_ABtn");
        const QString pdf = report::lastPreviewFile();
        EXPECT_NE(pdf, before) << "no report";
        return pdf == before ? QString() : pdfText(pdf);
    }

    std::unique_ptr<ServerEnv> env;
    TVeskForm *form = nullptr;
    ui::ScopedScriptedAnswerer answers;
    ui::UiScript script{QStringList{}};
    QTemporaryDir reports;
};

} // namespace

// The handled-events report by its kind: which journal rows each kind prints ("Заявки": the trouble
// bit and the power and battery bits), from the archive and not from the live tables.
TEST_F(ArchiveReportsTest, HandledReportKindsCountTheirBits)
{
    openArchive();
    period();
    // SpeedButton1 just opens the menu; the number is asked for by N5, which takes this queued
    // answer.
    answers->enter(QStringLiteral("7"));
    step("click SpeedButton1");
    EXPECT_TRUE(ArchiveReports->FObj_AMenu->isVisible());
    step("click N5");
    ASSERT_EQ(ArchiveObjList().integer(QStringLiteral("ID")), 7);
    EXPECT_TRUE(ArchiveReports->RepRG->isEnabled());

    // The row on the end of the period has type 1 like the first alarm row, so it needs its own
    // flag: it appears in the kinds that include bit 1.
    struct Case {
        const char *kind;
        QList<int> bits;
        bool edge; // the alarm row at the very end of the period
    };
    const Case cases[] = {
        {"Тревоги", {1}, true},
        {"Заявки", {64, 512, 1024, 2048, 4096}, false},
        {"Пст/Снт", {4, 8}, false},
        {"Все", {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384}, true},
        {"Пожар", {2}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        step(QStringLiteral("set RepRG %1").arg(QString::fromUtf8(c.kind)));
        const QString text = report();
        // Every bit is checked both ways, so a row too many fails as well as a missing one. The
        // closing underscore keeps "Шлейф_1_" from matching inside "Шлейф_16_".
        for (int bit : kBits) {
            const QString row = QStringLiteral("Шлейф_%1_").arg(bit);
            EXPECT_EQ(text.contains(row), c.bits.contains(bit)) << bit << "\n" << text.toStdString();
        }
        EXPECT_EQ(text.contains(QStringLiteral("Шлейф_край_")), c.edge);
        // Type 99 is 64 + 32 + 2 + 1, so it shares bits with several kinds, yet its row must not
        // be printed in any of them, not even under "Все".
        for (const char *never :
             {"Шлейф_рано_", "Шлейф_поздно_", "Шлейф_чужой_", "Шлейф_без_типа_", "Шлейф_живой_"})
            EXPECT_FALSE(text.contains(QString::fromUtf8(never))) << never;
        EXPECT_TRUE(text.contains(QStringLiteral("Склад"))) << "the archived name";
        EXPECT_FALSE(text.contains(QStringLiteral("Изменено")));
        EXPECT_TRUE(text.contains(QStringLiteral("ул. Ленина, 1")));
        // The heading prints the hour without a leading zero: 08:00:00 as entered becomes 8:00:00.
        EXPECT_TRUE(text.contains(QStringLiteral("Отчет о обработанных извещениях, поступивших с 8:00:00 "
                                                 "01.03.2026 по 20:00:00 01.03.2026")))
            << text.toStdString();
        // The total counts the edge row too: "Тревоги" gives 1 + 1 = 2, "Заявки" 5 and "Все" 15 +
        // 1 = 16.
        EXPECT_TRUE(
            text.contains(QStringLiteral("Всего извещений: %1").arg(c.bits.size() + (c.edge ? 1 : 0))));
    }
    // A row shows its account, code, zone, type, times, operator and report.
    step("set RepRG Заявки");
    const QString text = report();
    // The row of bit 64 has index 6, hence E106 and 10:06:00. The type name is not among the
    // values inserted for the row, so the report has to look it up.
    for (const char *s :
         {"0777", "E106", "Шлейф_64_", "Неисправность", "01.03.2026 10:06:00", "Петров", "Выезд"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(s))) << s << "\n" << text.toStdString();
    EXPECT_TRUE(answers->failures().isEmpty()) << answers->failures().join("; ").toStdString();
}

// The received report takes its rows from Events, which are inserted without a type, and the group
// of kinds is disabled while this source is selected. Choosing the handled events must enable it
// again.
TEST_F(ArchiveReportsTest, ReceivedReportAndTheKindGroup)
{
    openArchive();
    period();
    answers->enter(QStringLiteral("7"));
    step("click SpeedButton1");
    step("click N5");
    step("set SelectData Поступившие");
    EXPECT_FALSE(ArchiveReports->RepRG->isEnabled());
    const QString text = report();
    EXPECT_TRUE(
        text.contains(QStringLiteral("Отчет о извещениях, поступивших с 8:00:00 01.03.2026 по 20:00:00 "
                                     "01.03.2026")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Всего извещений: 2")));
    EXPECT_TRUE(text.contains(QStringLiteral("E130")));
    EXPECT_TRUE(text.contains(QStringLiteral("R401")));
    // The rows must come in order of time: E130 is from 09:00 and R401 from 11:30.
    EXPECT_LT(text.indexOf(QStringLiteral("E130")), text.indexOf(QStringLiteral("R401")));
    EXPECT_FALSE(text.contains(QStringLiteral("E999")));
    EXPECT_FALSE(text.contains(QStringLiteral("E555")));
    step("set SelectData Обработанные");
    EXPECT_TRUE(ArchiveReports->RepRG->isEnabled());
    EXPECT_TRUE(answers->failures().isEmpty()) << answers->failures().join("; ").toStdString();
}

// The find by number takes only a whole number; without an archive the report says so.
TEST_F(ArchiveReportsTest, FindByNumberAndNoArchive)
{
    // Boxes pile up over the test, so each check compares with the count taken just before the
    // step.
    int boxes = int(answers->boxes().size());
    step("click Rep_ABtn");
    ASSERT_EQ(answers->boxes().size(), boxes + 1);
    EXPECT_EQ(answers->boxes().last().text, QStringLiteral("Архив не открыт"));

    openArchive();
    answers->enter(QStringLiteral("8"));
    step("click SpeedButton1");
    step("click N5");
    EXPECT_EQ(ArchiveObjList().integer(QStringLiteral("ID")), 8);
    // The table stands on object 8, so a parser that accepted the leading 7 of "7x" would move it
    // to object 7 and be noticed.
    for (const char *bad : {"", "7x", "abc"}) {
        SCOPED_TRACE(bad);
        answers->enter(QString::fromUtf8(bad));
        boxes = int(answers->boxes().size());
        step("click N5");
        ASSERT_EQ(answers->boxes().size(), boxes + 2); // the input box and the warning
        EXPECT_EQ(answers->boxes().last().caption, QStringLiteral("Поиск по номеру объекта"));
        EXPECT_EQ(ArchiveObjList().integer(QStringLiteral("ID")), 8);
    }
    // Cancel: nothing moves; a number without an object: nothing moves.
    answers->cancelInput();
    step("click N5");
    answers->enter(QStringLiteral("55"));
    step("click N5");
    // One check covers both the cancelled box and the unknown number 55, since either could have
    // moved the table off 8.
    EXPECT_EQ(ArchiveObjList().integer(QStringLiteral("ID")), 8);
    EXPECT_TRUE(answers->failures().isEmpty()) << answers->failures().join("; ").toStdString();
}
