// The protocols of the page "Система" over a running server in this process: the kinds and the
// choice of panels against the rows collected into RepCE (from a journal archive and the live
// journal) and the printed report, the value boxes, the text and dBASE exports read back byte for
// byte and by an independent reader, the printing of the received-events selection, the window's
// keys and the change-log viewer. Reports go to PDF files (STATION_REPORT_DIR) read with pdftotext.
#include "RoadStation.h"

#include "common/Cp1251.h"
#include "common/Password.h"
#include "common/Schema.h"
#include "platform/db/Database.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Wait.h"
#include "platform/ui/DbControls.h"
#include "platform/ui/DbNavigator.h"
#include "platform/ui/UiScript.h"
#include "server/console/AccessSheets.h"
#include "server/console/ProtocolSheet.h"
#include "server/console/ReceivedPage.h"
#include "server/console/VeskForm.h"
#include "server/data/VeskDataModule.h"

#include <QAction>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPrinterInfo>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimeEdit>

using namespace halvorne;

namespace
{

// Drives the console's protocol page with script steps and checks what it leaves behind: the rows
// in RepCE, the recorded boxes, the PDF reports and the exported files. The fixture spreads its
// rows over a live journal and an archive, logs in and sets the period; a test then queues its
// answers, clicks, and waits with settle() where the work goes on after the click. Answers must be
// queued before the step that raises the box. RepCE is the shared state: the export button leaves
// it filled and held until a menu export succeeds, while printing collects anew and empties it.
const QDateTime kNow(QDate(2026, 12, 17), QTime(12, 0));

// The -layout option keeps the texts of one printed line on one line, which the line counts of the
// selection test rely on, and "-" sends the result to standard output. A tool that does not start,
// runs over 30 seconds or fails adds a test failure; this matters because the empty text returned
// then would satisfy every check that something is not printed.
QString pdfText(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        ADD_FAILURE() << "pdftotext " << path.toStdString() << ": " << p.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The marker for a file that cannot be opened keeps it apart from an existing empty file, which is
// a correct result for an empty protocol.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The records of a dBASE table as python3's dbfread reads them.
QJsonArray dbfRecords(const QString &path)
{
    // The system's interpreter is preferred to whichever python3 comes first in PATH, so dbfread
    // is looked for among the system's packages when that interpreter exists.
    const QString python = QFile::exists(QStringLiteral("/usr/bin/python3"))
                               ? QStringLiteral("/usr/bin/python3")
                               : QStringLiteral("python3");
    QProcess p;
    // Strict decoding turns a byte that is wrong for the table's code page into an exception, and
    // so into a non-zero exit code, instead of a replaced character. Values are converted with
    // str() because JSON has no form for dates; numbers therefore reach the tests as text, and
    // None stays null.
    p.start(python, {QStringLiteral("-c"),
                     QStringLiteral("import sys, json, dbfread\n"
                                    "t = dbfread.DBF(sys.argv[1], char_decode_errors='strict')\n"
                                    "print(json.dumps([{k: (str(v) if v is not None else None) for k, v in "
                                    "r.items()} for r in t], ensure_ascii=False))"),
                     path});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        ADD_FAILURE() << "dbfread: " << p.readAllStandardError().toStdString();
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).array();
}

// The fixture for the tests of the page. Its helpers fall into three groups: ce() and archive()
// write source rows, choose() and answer() prepare a protocol, and repCeEvents(), lastReport() and
// boxTexts() read the outcome.
class ProtocolSheetTest : public testsupport::RoadStation
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(reports.isValid());
        // Reports go to a temporary directory belonging to this test, so the number of PDF files
        // in it is the number of reports this test has printed.
        qputenv("STATION_REPORT_DIR", reports.path().toUtf8());
        RoadStation::SetUp();
        // The clock stands at noon of 17.12.2026, inside the period chosen below, so results do
        // not depend on the day of the run.
        sys::Clock::setFake(kNow);
        (*answers)->setAutoOk(true);
        AttachReceivedPage(form, testsupport::CurrentEvents());
        AttachAccessSheets(form, form->PassTbl, nullptr);
        AttachProtocolSheet(form, testsupport::CurrentEvents());
        // The pointer is null until the sheet is attached; TearDown uses that to tell whether the
        // set-up came this far.
        sheet = ProtocolSheet;
        ASSERT_NE(sheet, nullptr);
        form->show(); // the window's keys reach a shown window
        // The protocols are on the settings, behind the level-3 log-in.
        (*answers)->logIn(QStringLiteral("Инженер"), QStringLiteral("secret3"));
        step(QStringLiteral("page Control Настройки"));
        step(QStringLiteral("page SettingControl Система"));
        // The period runs from 10.12.2026 00:00:00 to 17.12.2026 23:59:59. The titles and the
        // confirmation text expected by the tests repeat these values, and the journal rows are
        // placed around them.
        sheet->Date_S->setDate(QDate(2026, 12, 10));
        sheet->Time_S->setTime(QTime(0, 0));
        sheet->Date_F->setDate(QDate(2026, 12, 17));
        sheet->Time_F->setTime(QTime(23, 59, 59));

        // Object 2 gives the choice by object a second answer. The guillemets in its name also
        // have to survive the encodings of both exports.
        sql(QStringLiteral("insert into ObjList (ID, Name, Adres, Enabled, Mode) values "
                           "(2, 'Офис «Центр»', 'пр. Мира, 5', 1, 1)"));
        // The live journal: an alarm with its mobile group, an arming, an event without a type, an
        // alarm of an object that does not exist, and an alarm before the period.
        ce(db(), "2026-12-16 10:00:00", 1, 1, "1234", "E130", "Тревога, зона 1", "Выезд ГБР", "7",
           "2026-12-16 10:05:00", "2026-12-16 10:20:00");
        ce(db(), "2026-12-16 11:00:00", 4, 2, "5678", "R401", "Постановка", "", "");
        ce(db(), "2026-12-16 12:00:00", 0, 1, "1234", "X99", "Без типа", "", "");
        // Object 99 is not in ObjList. Its row is still collected into RepCE, so the tests can see
        // that the report and the exports leave it out afterwards.
        ce(db(), "2026-12-16 13:00:00", 1, 99, "9999", "E130", "Чужой объект", "", "");
        // One day before the period starts, so this row must not even reach RepCE.
        ce(db(), "2026-12-09 10:00:00", 1, 1, "1234", "E130", "До периода", "", "");
        // An archive of the handled-events journal: a fire, a request, a disarming.
        auto a = archive(QStringLiteral("C11122026100000.jq"));
        // The first number after the time is the type by which a kind selects: 1 for the alarms, 2
        // for fire, 64 for requests, and both 4 and 8 for arming. The arming protocol therefore
        // needs one row from the live journal and one from this archive.
        ce(a, "2026-12-11 10:00:00", 2, 1, "1234", "F110", "Пожар, зона 2", "", "");
        ce(a, "2026-12-11 11:00:00", 64, 2, "5678", "Q01", "Заявка", "", "");
        ce(a, "2026-12-11 12:00:00", 8, 1, "1234", "O401", "Снятие", "", "");
    }
    // The base rows come first, then the user whom SetUp logs in. The table stores the hash of the
    // password while the log-in types the plain text, and level 3 is what opens the settings
    // pages.
    void fillStation() override
    {
        RoadStation::fillStation();
        sql(QStringLiteral("insert into VeskUsers (UserName, Password, AccLevel) values ('Инженер', :P3, 3)"),
            {{QStringLiteral("P3"), station::hashPassword(QStringLiteral("secret3"))}});
    }
    // A protocol may still be running when a test ends early on a failed assertion. The wait lets
    // it finish before the base class takes down what it works on.
    void TearDown() override
    {
        if (sheet) {
            EXPECT_TRUE(sys::waitUntil([this] { return !sheet->busy(); }, 20000));
        }
        // RowLimit is static, so the small limit set by one test would otherwise stay in force for
        // the next.
        TProtocolBuilder::RowLimit = 900000;
        RoadStation::TearDown();
        qunsetenv("STATION_REPORT_DIR");
    }

    // Writes one handled event into the given database, so the same helper serves the live journal
    // and an archive. The handling time is made from the event time by cutting it to 15 characters
    // and adding "5:00.000": "2026-12-16 10:00:00" becomes "2026-12-16 10:0" and then "2026-12-16
    // 10:05:00.000".
    static void ce(const std::shared_ptr<db::Database> &d, const char *time, int type, int object,
                   const char *account, const char *event, const char *name, const char *report,
                   const char *number, const char *call = nullptr, const char *arrival = nullptr)
    {
        // An empty report or number, and a null call or arrival, are stored as SQL null and not as
        // empty text. ReasonMN is not in the list and so gets no value from here.
        d->exec(
            QStringLiteral(
                "insert into Ce (TypeEventRef, DateEvent, Event, ObjRef, Account, Name, DateOper, Users, "
                "Report, NumberMN, CallMN, ArrivalMN) values (:PT, :PD, :PE, :PO, :PA, :PN, :PD2, "
                "'Иванов И.', :PR, :PM, :PC, :PV)"),
            {{QStringLiteral("PT"), type},
             {QStringLiteral("PD"), QString::fromLatin1(time) + QStringLiteral(".000")},
             {QStringLiteral("PD2"), QString::fromLatin1(time).left(15) + QStringLiteral("5:00.000")},
             {QStringLiteral("PE"), QString::fromUtf8(event)},
             {QStringLiteral("PO"), object},
             {QStringLiteral("PA"), QString::fromUtf8(account)},
             {QStringLiteral("PN"), QString::fromUtf8(name)},
             {QStringLiteral("PR"), *report ? QVariant(QString::fromUtf8(report)) : QVariant()},
             {QStringLiteral("PM"), *number ? QVariant(QString::fromUtf8(number)) : QVariant()},
             {QStringLiteral("PC"), call ? QVariant(QString::fromLatin1(call) + ".000") : QVariant()},
             {QStringLiteral("PV"), arrival ? QVariant(QString::fromLatin1(arrival) + ".000") : QVariant()}});
    }
    // Creates an archive file with the structure of the live table Ce and returns it open, for the
    // caller to fill.
    std::shared_ptr<db::Database> archive(const QString &name)
    {
        // A copy is changed, not the shared schema definition. Without the password and the
        // initial rows the archive is an unprotected file holding just the rows a test writes.
        db::TableDef def = *schema::findTable(QStringLiteral("Ce"));
        def.passwordProtected = false;
        def.initialRows.clear();
        // mkpath() also succeeds when the directory is already there, so a test may make several
        // archives.
        QDir().mkpath(logs());
        auto a = db::Database::openFile(logs() + name, true);
        a->createTable(def, false);
        return a;
    }
    QString logs() const { return env->station.root() + QStringLiteral("/logs/"); }
    // A refused step is recorded as a failure and the test goes on. Where a refusal is the
    // expected result, call script.runStep() directly.
    void step(const QString &line)
    {
        QString why;
        EXPECT_TRUE(script.runStep(line, &why)) << line.toStdString() << ": " << why.toStdString();
    }
    // Returns at once when nothing is running, so a true result does not prove that a protocol was
    // started; the checks that follow have to show that.
    bool settle()
    {
        return sys::waitUntil([this] { return !sheet->busy(); }, 30000);
    }
    // Chooses kind and panels as the operator does and answers the boxes of a protocol.
    void choose(int kind, int ppk)
    {
        step(QStringLiteral("set LogoGroup %1").arg(kind));
        // Observation and received events disable this group, and then `ppk` has no effect.
        if (sheet->PPKGroup->isEnabled())
            step(QStringLiteral("set PPKGroup %1").arg(ppk));
    }
    // Queues Yes for the period's confirmation and, unless `value` is null, the text for the input
    // box that follows. Pass null where no number is asked for, as with all panels.
    void answer(const char *value)
    {
        (*answers)->press(ui::Button::Yes);
        if (value)
            (*answers)->enter(QString::fromUtf8(value));
    }
    // Sorted by time alone, which gives a definite order because the rows the tests collect all
    // have different times.
    QStringList repCeEvents()
    {
        QStringList out;
        db::Query q(db(), QStringLiteral("select Event from RepCE order by DateEvent"));
        q.open();
        for (q.first(); !q.eof(); q.next())
            out << q.text(QStringLiteral("Event"));
        return out;
    }
    QString lastReport() { return pdfText(report::lastPreviewFile()); }
    int reportFiles() { return int(QDir(reports.path()).entryList({QStringLiteral("*.pdf")}).size()); }
    // Leaves out input boxes and boxes with a Yes button, such as the confirmation of the period.
    // What remains are the notices and errors, in the order shown.
    QStringList boxTexts()
    {
        QStringList out;
        for (const ui::BoxRecord &b : (*answers)->boxes())
            if (b.kind == ui::BoxRecord::Kind::Message && !(b.buttons & ui::Button::Yes))
                out << b.text;
        return out;
    }

    // `reports` receives the PDF files and `files` the text exports; they are separate so that
    // exports cannot disturb the count of reports. Both directories are removed with the fixture.
    QTemporaryDir reports, files;
    TProtocolSheet *sheet = nullptr;
    // Starts with no lines, since the steps are passed one at a time to runStep().
    ui::UiScript script{QStringList{}};
};

} // namespace

// Each kind with each choice of panels: the rows collected into RepCE (the archive's and the live
// journal's), the report printed from them without the rows of objects that do not exist, and RepCE
// given back empty.
TEST_F(ProtocolSheetTest, KindsAndPanelsCollectTheirRowsAndPrintThem)
{
    // `collected` is in time order across both sources: for all events the archive's three rows of
    // 11.12 come first, then the four of 16.12 from the live journal. " 1234 " checks that blanks
    // around an account are ignored, and "0000" is an account without rows, which must still give
    // a titled report.
    struct Case {
        int kind, ppk;
        const char *value;
        QStringList collected; // RepCE after the export's collection
        QString title;
        bool mobileGroup;
    } cases[] = {
        {ProtoAlarms, PpkAll, nullptr, {"E130", "E130"}, "Отчет о тревожных сообщениях", true},
        {ProtoAlarms, PpkOne, " 1234 ", {"E130"}, "Отчет о тревожных сообщениях", true},
        {ProtoArming, PpkObject, "1", {"O401"}, "Отчет о постановках/снятиях", false},
        {ProtoArming, PpkObject, "2", {"R401"}, "Отчет о постановках/снятиях", false},
        {ProtoAll,
         PpkAll,
         nullptr,
         {"F110", "Q01", "O401", "E130", "R401", "X99", "E130"},
         "Отчет о всех извещениях",
         true},
        {ProtoFire, PpkAll, nullptr, {"F110"}, "Отчет о извещениях \"Пожар\"", false},
        {ProtoRequests, PpkOne, "5678", {"Q01"}, "Отчет о заявках", false},
        {ProtoAll, PpkOne, "0000", {}, "Отчет о всех извещениях", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("kind %1 ppk %2").arg(c.kind).arg(c.ppk).toStdString());
        // The export's collection: the rows stay in RepCE for the menu.
        choose(c.kind, c.ppk);
        answer(c.value);
        // This click only collects. The menu that opens afterwards is what starts an export, so
        // here the rows can be examined before anything consumes them.
        step(QStringLiteral("click EcspBtn"));
        ASSERT_TRUE(settle());
        EXPECT_EQ(repCeEvents(), c.collected);
        EXPECT_TRUE(sheet->builder().held());
        // The archive is opened whatever the kind, even when none of its rows fit.
        EXPECT_EQ(sheet->builder().readArchives(), QStringList{"C11122026100000.jq"});
        EXPECT_TRUE(sheet->SelEcsMenu->isVisible()) << "the menu pops up under the button";
        sheet->SelEcsMenu->hide();
        // Printing: the same rows on paper, only those of existing objects.
        const int before = reportFiles();
        // Printing asks its questions again and collects afresh, although RepCE is still held from
        // the export button; the answers therefore have to be queued a second time.
        answer(c.value);
        step(QStringLiteral("click PrinBtn"));
        ASSERT_TRUE(settle());
        ASSERT_EQ(reportFiles(), before + 1);
        const QString text = lastReport();
        EXPECT_TRUE(text.contains(c.title)) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("Чужой объект")));
        EXPECT_FALSE(text.contains(QStringLiteral("До периода")));
        // Looks for codes and not for rows: where E130 was collected twice, the one of object 1 is
        // enough. That the row of object 99 is missing was checked by its name above.
        for (const QString &event : c.collected)
            EXPECT_TRUE(text.contains(event)) << event.toStdString();
        // The mobile group's heading belongs to the alarms and to all events, and an empty
        // protocol prints no headings for it.
        EXPECT_EQ(text.contains(QStringLiteral("ВГ №")), c.mobileGroup && !c.collected.isEmpty());
        EXPECT_EQ(count(QStringLiteral("RepCE")), 0) << "emptied after printing";
        EXPECT_FALSE(sheet->builder().held()) << "given back to shared use";
        EXPECT_TRUE(testsupport::CurrentEvents()->RepCETbl.isOpen());
        EXPECT_TRUE((*answers)->failures().isEmpty()) << (*answers)->failures().join('\n').toStdString();
        (*answers)->clear();
    }
    // The confirmation box of the period, with its fifteen blanks.
    answer(nullptr);
    choose(ProtoFire, PpkAll);
    step(QStringLiteral("click PrinBtn"));
    ASSERT_TRUE(settle());
    ASSERT_FALSE((*answers)->boxes().isEmpty());
    EXPECT_EQ((*answers)->boxes()[0].caption, QStringLiteral("Печать протокола"));
    // The break inside this text is LF followed by CR, the reverse of the line ends in the
    // exported files.
    EXPECT_EQ((*answers)->boxes()[0].text,
              QStringLiteral("Протокол с 00:00:00 10.12.2026\n\r               по 23:59:59 17.12.2026"));
    // No on that box: nothing happens.
    (*answers)->clear();
    (*answers)->press(ui::Button::No);
    const int before = reportFiles();
    step(QStringLiteral("click PrinBtn"));
    // Checked without waiting, because after No nothing may have been started.
    EXPECT_FALSE(sheet->busy());
    EXPECT_EQ(reportFiles(), before);
}

// "Наблюдение" and "Поступившие" fix the panels to "ПН"; the other kinds give the choice back.
TEST_F(ProtocolSheetTest, ObservationAndReceivedFixTheObjectChoice)
{
    for (int kind = 0; kind < 8; ++kind) {
        step(QStringLiteral("set LogoGroup %1").arg(kind));
        const bool fixed = kind == ProtoObservation || kind == ProtoReceived;
        // The test never sets the panels itself: PpkOne is the choice the page starts with. Seeing
        // it again after a fixed kind shows that the choice was kept and not merely replaced.
        EXPECT_EQ(sheet->PPKGroup->itemIndex(), fixed ? PpkObject : PpkOne) << kind;
        EXPECT_EQ(sheet->PPKGroup->isEnabled(), !fixed) << kind;
    }
}

// A box that cannot give a value stops the protocol with a box; RepCE is not touched and nothing runs
// on the values of an earlier protocol.
TEST_F(ProtocolSheetTest, WrongAnswersStopWithABox)
{
    // Blanks alone count as no answer, and "12a" must be refused as a whole instead of being read
    // as 12. Cancelling the input is no error and so shows no box.
    struct Case {
        int kind, ppk;
        const char *value; // null: the input box is cancelled
        QString box;       // empty: no box
    } cases[] = {
        {ProtoAlarms, PpkOne, "", "Введите номер ППК!"},
        {ProtoAlarms, PpkObject, "  ", "Введите номер объекта!"},
        {ProtoAlarms, PpkObject, "12a", "Номер объекта должен быть целым числом: \"12a\"."},
        {ProtoReceived, PpkObject, "x", "Номер объекта должен быть целым числом: \"x\"."},
        {ProtoGsmTest, PpkOne, "", "Введите номер ППК!"},
        {ProtoGsmTest, PpkObject, nullptr,
         "Протокол \"Тест GSM\" составляется по номеру ППК или по всем ППК."},
        {ProtoAlarms, PpkOne, nullptr, QString()},
    };
    // A marker row. Since collecting empties RepCE first, finding OLD afterwards proves that the
    // refusal came before any work on the table.
    sql(QStringLiteral(
        "insert into RepCE (DateEvent, ObjRef, Event) values ('2026-12-16 10:00:00.000', 1, 'OLD')"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.box.toStdString());
        (*answers)->clear();
        choose(c.kind, c.ppk);
        (*answers)->press(ui::Button::Yes);
        // The GSM test by object is refused before a number is asked for, so neither a text nor a
        // cancellation is prepared for it.
        if (c.value)
            (*answers)->enter(QString::fromUtf8(c.value));
        else if (!(c.kind == ProtoGsmTest && c.ppk == PpkObject))
            (*answers)->cancelInput();
        const int before = reportFiles();
        step(QStringLiteral("click PrinBtn"));
        EXPECT_FALSE(sheet->busy());
        EXPECT_EQ(boxTexts(), c.box.isEmpty() ? QStringList{} : QStringList{c.box});
        EXPECT_EQ(reportFiles(), before);
        EXPECT_EQ(repCeEvents(), QStringList{"OLD"});
        EXPECT_TRUE((*answers)->failures().isEmpty()) << (*answers)->failures().join('\n').toStdString();
    }
}

// RepCE held by another program: the protocol is refused with a box and nothing is emptied.
TEST_F(ProtocolSheetTest, ABusyProtocolTableGivesABox)
{
    sql(QStringLiteral(
        "insert into RepCE (DateEvent, ObjRef, Event) values ('2026-12-16 10:00:00.000', 1, 'WS')"));
    db::Table other(db(), QStringLiteral("RepCE"));
    // The console keeps RepCE open itself; its table has to be closed first, or it would stand in
    // the way of the exclusive opening below.
    testsupport::CurrentEvents()->RepCETbl.close();
    other.open(db::OpenMode::Exclusive);
    choose(ProtoAll, PpkAll);
    answer(nullptr);
    step(QStringLiteral("click PrinBtn"));
    EXPECT_TRUE(settle());
    EXPECT_EQ(boxTexts(), QStringList{"Таблица протокола занята другой программой. Повторите позже."});
    // The exclusive hold has to end before the helper can read the table through another query.
    other.close();
    EXPECT_EQ(repCeEvents(), QStringList{"WS"});
}

// While a protocol is collected its buttons and the export actions are off; Esc abandons it: the
// box says so, nothing is printed and RepCE is emptied and given back.
TEST_F(ProtocolSheetTest, ButtonsAreOffWhileCollectingAndEscAbandons)
{
    choose(ProtoAll, PpkAll);
    answer(nullptr);
    const int before = reportFiles();
    step(QStringLiteral("click PrinBtn"));
    // The click returns while the collecting is still going on. Nothing that waits may come
    // between it and the Esc below, or the protocol could finish and leave nothing to abandon.
    ASSERT_TRUE(sheet->busy());
    EXPECT_FALSE(sheet->PrinBtn->isEnabled());
    EXPECT_FALSE(sheet->EcspBtn->isEnabled());
    EXPECT_FALSE(sheet->EcsW->isEnabled());
    EXPECT_FALSE(sheet->EcsE->isEnabled());
    QString why;
    // Run directly because the refusal is the result wanted here; step() would report it as a
    // failure.
    EXPECT_FALSE(script.runStep(QStringLiteral("click EcsW"), &why));
    step(QStringLiteral("key Esc"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(boxTexts(), QStringList{"Печать прервана"});
    EXPECT_EQ(reportFiles(), before);
    EXPECT_EQ(count(QStringLiteral("RepCE")), 0);
    EXPECT_FALSE(sheet->builder().held());
    EXPECT_TRUE(sheet->PrinBtn->isEnabled());
    EXPECT_TRUE(sheet->EcsW->isEnabled());
    // Esc with nothing running does nothing.
    (*answers)->clear();
    step(QStringLiteral("key Esc"));
    EXPECT_TRUE((*answers)->boxes().isEmpty());
}

// The row limit: one warning box, the rows copied so far are printed.
TEST_F(ProtocolSheetTest, TheRowLimitWarnsOnceAndPrintsWhatWasCopied)
{
    // With a limit of 3 the archive's F110, Q01 and O401 fill the selection, and R401 from the
    // live journal is not reached. The limit must be set before the click that starts the
    // collecting.
    TProtocolBuilder::RowLimit = 3;
    choose(ProtoAll, PpkAll);
    answer(nullptr);
    step(QStringLiteral("click PrinBtn"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(boxTexts(), QStringList{"Превышено максимально-допустимое число записей в выборке."});
    EXPECT_EQ((*answers)->boxes().last().caption, QStringLiteral("Создание выборки"));
    const QString text = lastReport();
    EXPECT_TRUE(text.contains(QStringLiteral("F110")) && text.contains(QStringLiteral("Q01")) &&
                text.contains(QStringLiteral("O401")));
    EXPECT_FALSE(text.contains(QStringLiteral("R401")));
}

// The text export, byte for byte: twelve values each followed by "; ", CR LF, code page 1251 (an
// empty Report still ends its line with "; "); an empty protocol gives an empty file; RepCE is
// emptied after it.
TEST_F(ProtocolSheetTest, TextExportByteForByte)
{
    const QString path = files.filePath(QStringLiteral("протокол.txt"));
    choose(ProtoAlarms, PpkAll);
    answer(nullptr);
    step(QStringLiteral("click EcspBtn"));
    ASSERT_TRUE(settle());
    (*answers)->chooseFile(path);
    step(QStringLiteral("click EcsW"));
    ASSERT_TRUE(settle());
    // One line although two alarms were collected, as object 99 has no name to write. The seventh
    // value is the handling time made by ce(), and the ninth is empty. The tenth to twelfth are
    // the group's number, its arrival and the report; the call time, also 10:05:00 here, is not a
    // value of its own.
    const QByteArray expected = cp1251::encode(QStringLiteral(
        "16.12.2026 10:00:00; 1; Склад; 1234; E130; Тревога, зона 1; 16.12.2026 10:05:00; Иванов И.; ; "
        "7; 16.12.2026 10:20:00; Выезд ГБР; \r\n"));
    EXPECT_EQ(fileBytes(path), expected);
    EXPECT_EQ(count(QStringLiteral("RepCE")), 0);
    EXPECT_EQ((*answers)->boxes().last().caption, QStringLiteral("Сохранение текстового файла"));

    // A row without a Report.
    choose(ProtoArming, PpkAll);
    answer(nullptr);
    step(QStringLiteral("click EcspBtn"));
    ASSERT_TRUE(settle());
    (*answers)->chooseFile(path);
    step(QStringLiteral("click EcsW"));
    ASSERT_TRUE(settle());
    // The archive's row precedes the live one by time. After the user's name come four empty
    // values, each still followed by its separator, which makes five in a row with the name's own.
    EXPECT_EQ(fileBytes(path), cp1251::encode(QStringLiteral(
                                   "11.12.2026 12:00:00; 1; Склад; 1234; O401; Снятие; 11.12.2026 12:05:00; "
                                   "Иванов И.; ; ; ; ; \r\n16.12.2026 11:00:00; 2; Офис «Центр»; 5678; R401; "
                                   "Постановка; 16.12.2026 11:05:00; Иванов И.; ; ; ; ; \r\n")));

    // An empty protocol: an empty file.
    choose(ProtoAlarms, PpkOne);
    answer("0000");
    step(QStringLiteral("click EcspBtn"));
    ASSERT_TRUE(settle());
    (*answers)->chooseFile(path);
    step(QStringLiteral("click EcsW"));
    ASSERT_TRUE(settle());
    // The path still holds the two lines of the export before, so an empty result shows that the
    // file was really overwritten and not skipped for want of rows.
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(fileBytes(path), QByteArray());

    // A path that cannot be written: the box, and the rows are kept for another try.
    choose(ProtoFire, PpkAll);
    answer(nullptr);
    step(QStringLiteral("click EcspBtn"));
    ASSERT_TRUE(settle());
    (*answers)->clear();
    (*answers)->chooseFile(files.filePath(QStringLiteral("нет/такой/папки.txt")));
    step(QStringLiteral("click EcsW"));
    ASSERT_TRUE(settle());
    ASSERT_EQ(boxTexts().size(), 1);
    // Only the beginning is compared, since the temporary directory differs from run to run.
    EXPECT_TRUE(boxTexts()[0].startsWith(QStringLiteral("Файл \""))) << boxTexts()[0].toStdString();
    EXPECT_EQ(repCeEvents(), QStringList{"F110"});
    (*answers)->chooseFile(path);
    // No new collecting is needed: the rows kept after the failure are written by this second try,
    // and only its success empties RepCE.
    step(QStringLiteral("click EcsW"));
    ASSERT_TRUE(settle());
    EXPECT_TRUE(fileBytes(path).contains("F110"));
    EXPECT_EQ(count(QStringLiteral("RepCE")), 0);
}

// The dBASE export into VeskDB/EcspDB.dbf, read back by dbfread: the rows of existing objects with
// their Cyrillic texts; a failed export keeps the old file and says so.
TEST_F(ProtocolSheetTest, DbaseExportReadsBackAsItsRows)
{
    const QString path = env->station.root() + QStringLiteral("/VeskDB/EcspDB.dbf");
    choose(ProtoAll, PpkAll);
    answer(nullptr);
    step(QStringLiteral("click EcspBtn"));
    ASSERT_TRUE(settle());
    // This export has a fixed destination, so no file choice is queued, unlike for the text
    // export.
    step(QStringLiteral("click EcsE"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(count(QStringLiteral("RepCE")), 0);
    const QJsonArray rows = dbfRecords(path);
    // Seven rows are collected and the one of object 99 is dropped, which leaves six.
    ASSERT_EQ(rows.size(), 6) << "the row of the object that does not exist is left out";
    const QJsonObject first = rows[0].toObject();
    EXPECT_EQ(first.value("ObjRef").toString(), QStringLiteral("1"));
    EXPECT_EQ(first.value("ObjName").toString(), QStringLiteral("Склад"));
    EXPECT_EQ(first.value("Account").toString(), QStringLiteral("1234"));
    EXPECT_EQ(first.value("Event").toString(), QStringLiteral("F110"));
    EXPECT_EQ(first.value("Name").toString(), QStringLiteral("Пожар, зона 2"));
    EXPECT_EQ(first.value("Users").toString(), QStringLiteral("Иванов И."));
    // The time is stored as text in the form shown on screen; a dBASE date field would come back
    // from Python as 2026-12-11.
    EXPECT_EQ(first.value("DateEvent").toString(), QStringLiteral("11.12.2026 10:00:00"));
    // Index 3 is the first live row, after the three of the archive; index 4 is the arming of
    // object 2.
    const QJsonObject alarm = rows[3].toObject();
    EXPECT_EQ(alarm.value("Report").toString(), QStringLiteral("Выезд ГБР"));
    EXPECT_EQ(alarm.value("CallMN").toString(), QStringLiteral("16.12.2026 10:05:00"));
    EXPECT_EQ(alarm.value("ArrivalMN").toString(), QStringLiteral("16.12.2026 10:20:00"));
    EXPECT_EQ(rows[4].toObject().value("ObjName").toString(), QStringLiteral("Офис «Центр»"));
    const QByteArray written = fileBytes(path);

    // A number wider than its field fails the export: the box, and the old file as it was.
    sql(QStringLiteral("insert into ObjList (ID, Name, Enabled) values (-2147483647, 'Отрицательный', 1)"));
    // With its sign the number takes eleven characters. The object was added to ObjList just
    // before, because otherwise the row would be left out and the export would succeed.
    ce(db(), "2026-12-16 14:00:00", 1, -2147483647, "1111", "E130", "Широкий номер", "", "");
    answer(nullptr);
    step(QStringLiteral("click EcspBtn"));
    ASSERT_TRUE(settle());
    (*answers)->clear();
    step(QStringLiteral("click EcsE"));
    ASSERT_TRUE(settle());
    ASSERT_EQ(boxTexts().size(), 1);
    EXPECT_EQ((*answers)->boxes().last().caption, QStringLiteral("Экспорт протокола"));
    // A failure in the middle must not damage the previous export, so the whole file is compared
    // with the bytes saved before.
    EXPECT_EQ(fileBytes(path), written);
    EXPECT_TRUE(sheet->builder().held()) << "the rows wait for another try";
    // Hidden files are listed too, so that a half-written temporary file cannot stay unnoticed.
    EXPECT_EQ(QDir(env->station.root() + QStringLiteral("/VeskDB"))
                  .entryList({QStringLiteral("*.part*")}, QDir::Files | QDir::Hidden),
              QStringList{});
}

// "Наблюдение": the report of the period and its text export, three records per object.
TEST_F(ProtocolSheetTest, ObservationPrintsAndExportsItsList)
{
    // Object 1 was put under observation within the period. Object 2 was put there on 01.12,
    // before the period, and has no end date; it must not be listed.
    sql(QStringLiteral(
        "insert into ObjMonitor (ObjId, Account, OnMonitorDate, OffMonitorDate, DelayMon, "
        "OperatorOnMonitor, OperatorOffMonitor) values "
        "(1, '1234', '2026-12-12 09:00:00.000', '2026-12-12 18:00:00.000', 30, 'Петров', 'Сидоров'),"
        "(2, '5678', '2026-12-01 09:00:00.000', null, 15, 'Петров', null)"));
    choose(ProtoObservation, PpkAll);
    answer(nullptr);
    step(QStringLiteral("click PrinBtn"));
    ASSERT_TRUE(settle());
    const QString text = lastReport();
    // simplified() folds line breaks and runs of blanks into single blanks, so the title is found
    // however the page wraps or spaces it.
    EXPECT_TRUE(text.simplified().contains(
        QStringLiteral("Список объектов, переведенных в режим \"Наблюдение\" с 10.12.2026 по 17.12.2026")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Склад")));
    EXPECT_FALSE(text.contains(QStringLiteral("Офис")));

    const QString path = files.filePath(QStringLiteral("наблюдение.txt"));
    (*answers)->chooseFile(path);
    // The list can be exported straight after printing: the menu action is used without the export
    // button and its collecting step.
    step(QStringLiteral("click EcsW"));
    const QString first = QStringLiteral("Склад") + QString(32, ' ') + QStringLiteral(" 1234  30");
    // Both operators are padded to 20 places: "Петров" with 14 blanks and "Сидоров" with 13. The
    // third record of the object is empty, and another empty line ends the output.
    const QString second = QStringLiteral("12.12.2026 09:00:00 Петров") + QString(14, ' ') +
                           QStringLiteral("  12.12.2026 18:00:00 Сидоров") + QString(13, ' ');
    EXPECT_EQ(fileBytes(path), cp1251::encode(first + "\r\n" + second + "\r\n\r\n\r\n"));
}

// "Тест GSM": the account as typed, and the two titles.
TEST_F(ProtocolSheetTest, GsmTestsWithTheirTwoTitles)
{
    sql(QStringLiteral(
        "insert into TestsGSM (TestDateTime, ObjRef, Account, LN) values "
        "('2026-12-12 08:00:00.000', 1, '1234', 1), ('2026-12-13 08:00:00.000', 2, '5678', 1)"));
    choose(ProtoGsmTest, PpkOne);
    answer("1234");
    step(QStringLiteral("click PrinBtn"));
    // Read without settle(), because this report is finished when the click returns.
    QString text = lastReport();
    EXPECT_TRUE(
        text.contains(QStringLiteral("Отчет о тестах канала GSM ППК 1234 с 10.12.2026 по 17.12.2026")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("12.12.2026 08:00:00")));
    EXPECT_FALSE(text.contains(QStringLiteral("5678")));
    // The leading blank is kept for this kind, so account 1234 no longer matches, whereas the
    // alarm protocol accepts the same account with blanks around it.
    answer(" 1234");
    step(QStringLiteral("click PrinBtn"));
    text = lastReport();
    EXPECT_FALSE(text.contains(QStringLiteral("12.12.2026 08:00:00"))) << "compared as typed";
    choose(ProtoGsmTest, PpkAll);
    answer(nullptr);
    step(QStringLiteral("click PrinBtn"));
    text = lastReport();
    EXPECT_TRUE(text.contains(QStringLiteral("Отчет о тестах канала GSM с 10.12.2026 по 17.12.2026")));
    EXPECT_TRUE(text.contains(QStringLiteral("5678")));
}

// "Поступившие": the received events of one object that the event list names, printed with their
// count; the export writes the same lines as text.
TEST_F(ProtocolSheetTest, ReceivedEventsOfAnObjectPrintAndExport)
{
    // For object 1 only the two E130 rows should remain: E999 is not named by the event list, and
    // R401 belongs to object 2.
    sql(QStringLiteral(
        "insert into Events (EventTime, RcvNumber, LnNumber, Account, Event, LnType, ObjRef) values "
        "('2026-12-15 10:00:00.000', '01', '2', '1234', 'E130', 3, 1),"
        "('2026-12-16 10:00:00.000', '01', '2', '1234', 'E999', 3, 1),"
        "('2026-12-16 11:00:00.000', '01', '2', '1234', 'E130', 3, 1),"
        "('2026-12-16 12:00:00.000', '02', '1', '5678', 'R401', 3, 2)"));
    choose(ProtoReceived, PpkObject);
    answer("1");
    step(QStringLiteral("click PrinBtn"));
    ASSERT_TRUE(settle());
    const QString text = lastReport();
    EXPECT_TRUE(text.contains(QStringLiteral("Поступившие извещения"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Склад")));
    EXPECT_TRUE(text.contains(QStringLiteral("Тревога, зона 1")));
    EXPECT_FALSE(text.contains(QStringLiteral("E999"))) << "a code the event list does not name";
    EXPECT_FALSE(text.contains(QStringLiteral("R401")));
    EXPECT_TRUE(text.contains(QStringLiteral("Всего извещений:")));
    EXPECT_TRUE(text.contains(QStringLiteral("Инженер")));

    const QString path = files.filePath(QStringLiteral("поступившие.txt"));
    answer("1");
    (*answers)->chooseFile(path);
    // For this kind the button itself writes the file without going through the menu, so the file
    // name must be queued before the click.
    step(QStringLiteral("click EcspBtn"));
    ASSERT_TRUE(settle());
    // The lines are numbered after the filtering: the second E130 is 2 although E999 lies between
    // them in time, and the total agrees. The last line carries the name of the user logged in.
    EXPECT_EQ(fileBytes(path),
              cp1251::encode(QStringLiteral("Поступившие извещения; \r\nСклад; \r\n"
                                            "1; 15.12.2026 10:00:00; 1234; E130; Тревога, зона 1; \r\n"
                                            "2; 16.12.2026 11:00:00; 1234; E130; Тревога, зона 1; \r\n"
                                            "Всего извещений:; 2; \r\n"
                                            "Инженер________________________________________; \r\n")));
    EXPECT_TRUE((*answers)->failures().isEmpty()) << (*answers)->failures().join('\n').toStdString();
}

// The printing of the received-events selection: nine events as lines of four, four and one, each
// line after eight blanks.
TEST(ReceivedPrintLines, NineEventsGiveLinesOfFourFourAndOne)
{
    QVector<PrintedEvent> events;
    for (int i = 1; i <= 9; ++i)
        events.push_back({QStringLiteral("16.12.2026 10:00:0%1").arg(i), QStringLiteral("1234"),
                          QStringLiteral("E130"), QStringLiteral("01"), QStringLiteral("2")});
    const QStringList lines = ReceivedPrintLines(events);
    ASSERT_EQ(lines.size(), 3);
    // Every event is followed by five blanks, including the last one of a line, so the expected
    // lines end in blanks too.
    auto event = [](int i) { return QStringLiteral("16.12.2026 10:00:0%1 1234 E130 01 2     ").arg(i); };
    EXPECT_EQ(lines[0], QString(8, ' ') + event(1) + event(2) + event(3) + event(4));
    EXPECT_EQ(lines[1], QString(8, ' ') + event(5) + event(6) + event(7) + event(8));
    EXPECT_EQ(lines[2], QString(8, ' ') + QStringLiteral("16.12.2026 10:00:09 1234 E130 01 2     "));
    // No events give no lines at all, not one line of eight blanks.
    EXPECT_TRUE(ReceivedPrintLines({}).isEmpty());
}

TEST_F(ProtocolSheetTest, PrintingTheSelectionAsksThenPrintsItsLines)
{
    // arg() replaces both %1 marks with the same number, giving events E131 to E139 at 10:00:01 to
    // 10:00:09.
    for (int i = 1; i <= 9; ++i)
        sql(QStringLiteral(
                "insert into Events (EventTime, RcvNumber, LnNumber, Account, Event, LnType, ObjRef) values "
                "('2026-12-16 10:00:0%1.000', '01', '2', '1234', 'E13%1', 3, 1)")
                .arg(i));
    // The received page has a period of its own, independent of the dates SetUp put on the
    // protocol page.
    ReceivedPage->setPeriod({QDate(2026, 12, 16), QTime(0, 0), QDate(2026, 12, 17), QTime(11, 0)});
    step(QStringLiteral("page Control Поступившие"));
    step(QStringLiteral("set SelGroup Все"));
    step(QStringLiteral("click SVBtn"));
    // The selection is read in the background, and the print button is usable only once it has
    // ended.
    ASSERT_TRUE(sys::waitUntil([] { return !ReceivedPage->view().running(); }, 20000));
    ASSERT_TRUE(ReceivedPage->BtnPrintMes->isEnabled());
    (*answers)->clear();
    (*answers)->press(ui::Button::Yes);
    step(QStringLiteral("click BtnPrintMes"));
    ASSERT_FALSE((*answers)->boxes().isEmpty());
    EXPECT_EQ((*answers)->boxes()[0].caption, QStringLiteral("Печать извещений"));
    EXPECT_EQ(
        (*answers)->boxes()[0].text,
        QStringLiteral("Вы действительно хотите распечатать извещения за период\r\n с 16.12.2026 00:00:00 по "
                       "17.12.2026 11:00:00"));
    const QString text = lastReport();
    QStringList lines;
    // Only lines with the date are kept, which leaves the event lines; counting the dates in each
    // then gives the number of events on it.
    for (const QString &l : text.split('\n'))
        if (l.contains(QStringLiteral("16.12.2026")))
            lines << l;
    ASSERT_EQ(lines.size(), 3) << text.toStdString();
    EXPECT_EQ(lines[0].count(QStringLiteral("16.12.2026")), 4);
    EXPECT_EQ(lines[1].count(QStringLiteral("16.12.2026")), 4);
    EXPECT_EQ(lines[2].count(QStringLiteral("16.12.2026")), 1);

    // Without a printer: the box says so.
    qunsetenv("STATION_REPORT_DIR");
    // Without the report directory the print would go to a real printer, so the rest is skipped
    // where a default one exists. The checks above have already run by then.
    if (!QPrinterInfo::defaultPrinter().isNull())
        GTEST_SKIP() << "this computer has a printer";
    (*answers)->clear();
    (*answers)->press(ui::Button::Yes);
    step(QStringLiteral("click BtnPrintMes"));
    EXPECT_EQ(boxTexts(), QStringList{"Принтер не подключен"});
    EXPECT_EQ((*answers)->boxes().last().caption, QStringLiteral("Печать отчета"));
}

// Ctrl+Shift+S: the change-log viewer opens the log when shown, its memos follow the row, it refuses
// every change and closes the table when hidden.
TEST_F(ProtocolSheetTest, ChangeLogViewerOnlyReadsAndFollowsTheRow)
{
    sql(QStringLiteral(
        "insert into LogoOf (DateStamp, OperationCode, Operation, TableName, RecordDef, NewRecord, Id, "
        "Account) values "
        "('2026-12-16 10:00:00.000', 2, 'Изменение', 'ObjList', 'Name=Склад', 'Name=Склад №1', 1, '1234'),"
        "('2026-12-16 11:00:00.000', 3, 'Удаление', 'CentralList', 'Account=5678', null, 2, '5678')"));
    step(QStringLiteral("key Ctrl+Shift+S"));
    // Checked with a fatal assertion because the pointer is used directly in the lines that
    // follow.
    ASSERT_FALSE(sheet->FormLogo.isNull());
    TFormLogo *logo = sheet->FormLogo;
    EXPECT_TRUE(logo->isVisible());
    EXPECT_TRUE(logo->isModal());
    EXPECT_EQ(logo->windowTitle(), QStringLiteral("Просмотр изменений"));
    ASSERT_TRUE(logo->LogoTbl.isOpen());
    EXPECT_EQ(logo->OldData->toPlainText(), QStringLiteral("Name=Склад"));
    EXPECT_EQ(logo->NewData->toPlainText(), QStringLiteral("Name=Склад №1"));
    EXPECT_EQ(logo->DBText2->text(), QStringLiteral("ObjList"));
    step(QStringLiteral("nav DBNavigator1 Next"));
    EXPECT_EQ(logo->OldData->toPlainText(), QStringLiteral("Account=5678"));
    // The deletion has a null NewRecord; the memo has to become empty and not keep the text of the
    // row before.
    EXPECT_EQ(logo->NewData->toPlainText(), QString());
    EXPECT_EQ(logo->AccountText->text(), QStringLiteral("5678"));
    EXPECT_TRUE(logo->OldData->isReadOnly());
    EXPECT_THROW(logo->LogoTbl.edit(), db::DbError);
    EXPECT_THROW(logo->LogoTbl.append(), db::DbError);
    EXPECT_THROW(logo->LogoTbl.remove(), db::DbError);
    EXPECT_EQ(count(QStringLiteral("LogoOf")), 2);
    logo->close();
    // Closing hides the window without destroying it, so its table can still be asked here.
    EXPECT_FALSE(logo->LogoTbl.isOpen());
}

// Ctrl+Shift+D (the access pages' service key) shows the test of the event processing.
TEST_F(ProtocolSheetTest, TheServiceKeyShowsTheTestGroup)
{
    auto *test = form->findChild<QWidget *>(QStringLiteral("TestGroup"));
    ASSERT_NE(test, nullptr);
    // isHidden() tells whether the widget itself was hidden. isVisible() would also be false
    // merely because its page is not the one on show.
    EXPECT_TRUE(test->isHidden());
    // The signal is emitted directly, so this tests what the page does in response and not the key
    // itself.
    emit AccessSheets->serviceToggled(true);
    EXPECT_FALSE(test->isHidden());
    emit AccessSheets->serviceToggled(false);
    EXPECT_TRUE(test->isHidden());
}
