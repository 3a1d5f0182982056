// Zone templates on the page "Сервис", the transceiver list on "Список тран-ов" and the object's
// transceiver assignments, on a temporary station and an in-process server, driven through the UI
// script's steps and scripted boxes.
#include "ServerFixture.h"

#include "common/Password.h"
#include "platform/db/Query.h"
#include "platform/ui/ScriptedAnswerer.h"
#include "platform/ui/TableModel.h"
#include "platform/ui/UiScript.h"
#include "server/app/Server.h"
#include "server/console/ObjectEditor.h"
#include "server/console/TemplatePages.h"
#include "server/console/VeskForm.h"
#include "server/data/EditDataModule.h"
#include "server/data/Globals.h"
#include "server/data/ZoneTemplates.h"
#include "server/intake/PblNet.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace halvorne;
using testsupport::ServerEnv;

namespace
{

// One row to put into a template. The text is UTF-8, `type` goes to TypeEventRef and `prior` to
// Prior.
struct Zone {
    const char *event, *qualifier, *name;
    int type, prior;
};

// A template file of the standard structure with `zones`.
void makeTemplate(const QString &path, const std::vector<Zone> &zones)
{
    auto file = db::Database::openFile(path, true);
    // The table takes the file's base name, so TpGsm.db holds a table TpGsm. Keep the two
    // together: the tests expect a saved template to follow the same rule.
    const db::TableDef def = TZoneTemplates::TemplateDef(QFileInfo(path).completeBaseName());
    file->createTable(def, false);
    // The table name cannot be a bound parameter, so it goes into the text, while the values are
    // bound. Alarm, Enabled and Visibled are the same for each zone because no test looks at them.
    for (const Zone &z : zones)
        file->exec(QStringLiteral("insert into \"%1\" (Event, Qualifier, Name, TypeEventRef, Prior, Alarm, "
                                  "Enabled, Visibled) values (:PE, :PQ, :PN, :PT, :PP, 1, 1, 0)")
                       .arg(def.name),
                   {{"PE", QString::fromUtf8(z.event)},
                    {"PQ", QString::fromUtf8(z.qualifier)},
                    {"PN", QString::fromUtf8(z.name)},
                    {"PT", z.type},
                    {"PP", z.prior}});
}

// The zones of a template file, one "Event|Qualifier|Name|Type|Prior" per row in key order.
QStringList zonesOf(const QString &path)
{
    // Opened read-only, so that looking at the rows cannot alter a file whose digest is compared
    // later.
    auto file = db::Database::openFileReadOnly(path);
    // The name comes from the file and not from the path, so a wrongly named table would still be
    // read here. The test of a new save therefore checks the table name by itself.
    const QString table = file->tableNames().value(0);
    db::Query q(file, QStringLiteral("select Event, Qualifier, Name, TypeEventRef, Prior from \"%1\" "
                                     "order by Event, Qualifier")
                          .arg(table));
    q.open();
    QStringList out;
    // An empty column gives an empty part, not a shorter row: a zone without type and priority
    // reads "004|1|Подвал||".
    for (q.first(); !q.eof(); q.next())
        out << QStringList{q.text("Event"), q.text("Qualifier"), q.text("Name"), q.text("TypeEventRef"),
                           q.text("Prior")}
                   .join(QLatin1Char('|'));
    return out;
}

// Stricter than zonesOf(): any changed byte shows, not only changed rows. A file that cannot be
// opened gives a fixed text that no 32-byte hash can equal, so a file that appears or vanishes
// also differs. Two missing files compare equal.
QByteArray digest(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("<missing>");
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

QStringList listing(const QString &folder)
{
    // Hidden files are included so that a leftover under a dotted name is noticed, and the order
    // by name lets two listings be compared directly. A folder that does not exist gives an empty
    // list.
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    // The live database's own companions come and go with its connections.
    names.removeIf([](const QString &n) { return n.endsWith("-wal") || n.endsWith("-shm"); });
    return names;
}

// Kept in order of Event, the order in which zonesOf() returns them. The priorities 1, 2 and 5
// differ so that the import test can tell which zone each result came from.
const std::vector<Zone> kGsmZones = {
    {"001", "1", "Дверь", 1, 1}, {"002", "1", "Окно", 1, 2}, {"003", "3", "Пожар", 2, 5}};

// Gives each test its own station with a running server, a user logged in and the page "Сервис" in
// front. UI steps go through `script`, the answers to boxes are prepared in `answers` beforehand,
// and results are checked in three places: the page, the data module `m`, and the stored files and
// rows.
class Templates : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Cleared before anything is built, so that a test does not start with what an earlier one
        // in the same process left in the globals.
        testsupport::ResetServerGlobals();
        env = std::make_unique<ServerEnv>(true);
        // The table holds the hash, while the login below gives the plain password, so the login
        // runs through the real comparison.
        exec(
            QStringLiteral("insert into VeskUsers (UserName, Password, AccLevel) values ('Инженер', :P3, 3)"),
            {{"P3", station::hashPassword(QStringLiteral("secret3"))}});
        exec("insert into District (DistrictID, District, WorkRef) values (1, 'Центр', 1)");
        exec("insert into Service (ServiceID, Name, WorkRef) values (1, 'Служба', 3)");
        exec("insert into ObjList (ID, Name, Adres, DistrictRef, ServiceRef, Prior) values "
             "(5, 'Аптека', 'ул. Липовая, 3', 1, 1, 2)");
        exec("update CentralType set DescrFile='TpGsm.db' where TypeID=100");
        // T12345 is the beginning of T123456 and both have assignments, which is what the deletion
        // test depends on. Object 5 has no assignment here, so the last test can count from zero.
        exec("insert into Transivers (TrName, TrIp, TrTypeRef) values ('T12345', '10.0.0.5', 1), "
             "('T123456', '10.0.0.6', 2), ('X1', '10.0.0.7', 3)");
        exec("insert into TrnObj (ObjRef, TrName) values (1, 'T12345'), (2, 'T12345'), (1, 'T123456'), "
             "(3, 'T123456'), (2, 'X1')");
        // The file that DescrFile of panel type 100 names. It goes only into the shared folder; a
        // copy in Src appears when a test makes or saves one.
        makeTemplate(vesk() + "/TpGsm.db", kGsmZones);
        // The server starts after the rows and the file are in place. The pointers below are taken
        // after the start and are good only until TearDown() stops the server.
        form = testsupport::StartServerInProcess();
        m = testsupport::CurrentServer()->editing();
        page = ServicePage;
        // A fatal failure here makes the test body be skipped, so the bodies may use `page`
        // without a check. TearDown() still runs.
        ASSERT_NE(page, nullptr);
        ASSERT_NE(TransceiverPage, nullptr);
        // The answer has to be ready before the step that may ask for it, since a step runs its
        // boxes to the end before it returns.
        answers->logIn(QStringLiteral("Инженер"), QStringLiteral("secret3"));
        step("page Control Настройки");
        step("page SettingControl Сервис");
        answers->clear();
        answers->setAutoOk(true);
    }
    void TearDown() override
    {
        // The server goes first, while the station's folder and database still exist; the other
        // order would take them away from under its open tables.
        testsupport::StopServerInProcess(form);
        env.reset();
    }
    void exec(const QString &sql, const QVariantMap &p = {}) { env->station.vesk()->exec(sql, p); }
    void exec(const char *sql) { exec(QString::fromUtf8(sql)); }
    // Reads what is stored in the database. A value that was set in a table but not yet posted
    // does not show here, and several tests use the difference.
    QVariant scalar(const char *sql) { return env->station.vesk()->scalar(QString::fromUtf8(sql)); }
    QString vesk() const { return env->station.veskFolder(); }
    QString src() const { return env->station.veskFolder() + "/Src"; }
    TZoneTemplates &t() { return *page->Templates; }
    void step(const QString &line)
    {
        // A failed step is reported with its text but does not end the test, so later steps still
        // run. The first failure in the output is usually the one to look at.
        QString why;
        EXPECT_TRUE(script.runStep(line, &why)) << line.toStdString() << ": " << why.toStdString();
    }
    // The message boxes shown since the last clear, as "caption: text".
    QStringList messages() const
    {
        // File dialogs are left out. Where the order or number of both kinds matters, the tests
        // look at boxes() itself.
        QStringList out;
        for (const ui::BoxRecord &b : answers->boxes())
            if (b.kind == ui::BoxRecord::Kind::Message)
                out << b.caption + ": " + b.text;
        return out;
    }
    // Picks `file` for the panel type 100 from its DescrFile cell.
    void pick(const QString &file)
    {
        // The file is chosen before the click because the dialog opens inside it. The first locate
        // finds the row, the second moves to the DescrFile cell. That one needs the cell to show
        // TpGsm.db, so pick() no longer works once another name has been put into the row.
        answers->chooseFile(file);
        step("locate CntrTypeGrid NameCentral ППК GSM");
        step("locate CntrTypeGrid DescrFile TpGsm.db");
        step("click CntrTypeGrid");
    }

    std::unique_ptr<ServerEnv> env;
    TVeskForm *form = nullptr;
    TEditDataModule *m = nullptr;
    TServicePage *page = nullptr;
    ui::ScopedScriptedAnswerer answers;
    // Starts with no lines of its own; step() feeds it one at a time.
    ui::UiScript script{QStringList{}};
};

} // namespace

TEST_F(Templates, AClickInTheDescrFileCellPicksTheTemplateAndTheNavigatorStoresIt)
{
    makeTemplate(vesk() + "/TpAlt.db", {{"010", "1", "Сейф", 1, 3}, {"011", "1", "Касса", 1, 4}});
    // A click in another column opens nothing.
    step("locate CntrTypeGrid NameCentral ППК GSM");
    // The click goes to the cell that the last locate left current, here NameCentral.
    step("click CntrTypeGrid");
    EXPECT_TRUE(answers->boxes().isEmpty());

    pick(vesk() + "/TpAlt.db");
    ASSERT_EQ(answers->boxes().size(), 1);
    const ui::BoxRecord &dialog = answers->boxes().first();
    EXPECT_EQ(dialog.kind, ui::BoxRecord::Kind::File);
    EXPECT_EQ(dialog.fileKind, ui::FileRequest::Kind::Open);
    EXPECT_EQ(dialog.caption, "Выбор файла шаблона описания шлейфов ППК GSM");
    EXPECT_EQ(dialog.text, vesk() + "/TpGsm.db"); // the dialog starts at the row's template
    EXPECT_EQ(page->DescModel->rowCount(), 2);
    EXPECT_TRUE(page->SaveBtn->isEnabled());
    // The choice is only an edit so far: the row holds the bare file name, without the folder, and
    // the database keeps the old one until the navigator posts it.
    EXPECT_EQ(m->CntrlTypeTbl.state(), db::State::Edit);
    EXPECT_EQ(m->CntrlTypeTbl.text("DescrFile"), "TpAlt.db");
    EXPECT_EQ(scalar("select DescrFile from CentralType where TypeID=100").toString(), "TpGsm.db");

    // The template is edited in place.
    step("locate DescGrid Event 011");
    step("cell DescGrid Name Касса 2");
    step("nav DBNavigator5 Post");
    // The zone is already in TpAlt.db although the panel type is not posted yet. Posting a zone
    // writes to the template file, and cancelling the panel type would not take it back.
    EXPECT_EQ(zonesOf(vesk() + "/TpAlt.db"), (QStringList{"010|1|Сейф|1|3", "011|1|Касса 2|1|4"}));

    // The panel-type navigator stores the name, and closes the template.
    step("nav CntrTypeNav Post");
    EXPECT_EQ(scalar("select DescrFile from CentralType where TypeID=100").toString(), "TpAlt.db");
    EXPECT_FALSE(t().IsOpen());
    EXPECT_EQ(page->DescModel->rowCount(), 0);
    EXPECT_FALSE(page->SaveBtn->isEnabled());
    EXPECT_TRUE(messages().isEmpty()) << messages().join('\n').toStdString();
}

// Bad choices and bad stored names get their box and change nothing.
TEST_F(Templates, BadTemplatesAndBadDescrFileValuesGetABox)
{
    QTemporaryDir elsewhere;
    // The same name and structure as a good template, so only the folder can be the reason for the
    // refusal.
    makeTemplate(elsewhere.filePath("TpAlt.db"), kGsmZones);
    {
        // The block closes both databases before the files are picked.
        auto other = db::Database::openFile(vesk() + "/TpOther.db", true); // no Prior
        other->exec("create table TpOther (Event text, Qualifier text, Name text, TypeEventRef integer)");
        auto two = db::Database::openFile(vesk() + "/TpTwo.db", true); // two tables
        // Table A has the five columns that zonesOf() reads, so missing columns cannot be what
        // makes this file fail.
        two->exec(
            "create table A (Event text, Qualifier text, Name text, TypeEventRef integer, Prior integer)");
        two->exec("create table B (x integer)");
    }
    QFile junk(vesk() + "/TpJunk.db");
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a database at all, just text");
    // Closed now so that the text is on disk when the file is picked; it would otherwise sit in
    // the buffer and the file would look empty.
    junk.close();

    struct Case {
        QString chosen;
        QString box;
    };
    // Two stages with a box each. `bad` is for a name or folder that is refused as such, `broken`
    // for an acceptable name whose file cannot be used. TpMissing.db passes the first stage and
    // fails the second.
    const QString bad = "Выбор файла шаблона описания шлейфов: Недопустимое имя шаблона";
    const QString broken = "Файл шаблона: Ошибка файла шаблона";
    const Case cases[] = {
        {elsewhere.filePath("TpAlt.db"), bad}, // a template outside the shared folder
        {vesk() + "/VeskDB.db", bad},          // the live database
        {src() + "/VeskDB.db", bad},           // its reference
        {vesk() + "/TpOther.db", broken},      // another structure
        {vesk() + "/TpTwo.db", broken},        {vesk() + "/TpJunk.db", broken},
        {vesk() + "/TpMissing.db", broken},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.chosen.toStdString());
        answers->clear();
        pick(c.chosen);
        EXPECT_EQ(messages(), QStringList{c.box});
        EXPECT_FALSE(t().IsOpen());
        // Also what lets the loop go on: the row is out of edit and still shows TpGsm.db, which
        // the next pick() has to find.
        EXPECT_EQ(m->CntrlTypeTbl.state(), db::State::Browse);
        EXPECT_EQ(scalar("select DescrFile from CentralType where TypeID=100").toString(), "TpGsm.db");
    }

    // A stored name that is no template name: a box, and the dialog starts in the folder itself.
    exec("update CentralType set DescrFile='../VeskDB.db' where TypeID=200");
    // The row was changed by SQL behind the grid's back, so the grid has to read it again before
    // the locate can find the new value.
    page->CntrTypeModel->refresh();
    answers->clear();
    answers->cancelFile();
    step("locate CntrTypeGrid DescrFile ../VeskDB.db");
    step("click CntrTypeGrid");
    EXPECT_EQ(messages(), QStringList{bad});
    // The bad stored name does not stop the dialog: the message comes first, then the dialog,
    // which is cancelled.
    ASSERT_EQ(answers->boxes().size(), 2);
    EXPECT_EQ(answers->boxes().last().text, vesk());

    // A name typed into the cell is refused at the post.
    answers->clear();
    answers->setAutoOk(true);
    // This row belongs to TypeID 1 and has no template. Typing goes round the file dialog, so the
    // check at the post is the one tested here.
    step("locate CntrTypeGrid NameCentral ППК проводной");
    step("nav CntrTypeNav Edit");
    step("cell CntrTypeGrid DescrFile ../../etc/passwd");
    step("nav CntrTypeNav Post");
    EXPECT_EQ(messages(), QStringList{"Ошибка: Недопустимое имя шаблона"});
    // The refused post leaves the row in edit with the bad text; Cancel drops it, and the stored
    // value is still null.
    step("nav CntrTypeNav Cancel");
    EXPECT_TRUE(scalar("select DescrFile from CentralType where TypeID=1").isNull());
}

TEST_F(Templates, ASaveUnderAnExistingNameAnsweredNoLeavesBothFilesUnchanged)
{
    makeTemplate(vesk() + "/TpOld.db", {{"100", "1", "Старый", 1, 1}});
    QDir().mkpath(src());
    makeTemplate(src() + "/TpOld.db", {{"200", "1", "Эталон", 1, 1}});
    // The live file and its reference hold different zones on purpose. Copying one over the other
    // would change a digest, just as writing the open template would.
    const QByteArray live = digest(vesk() + "/TpOld.db"), reference = digest(src() + "/TpOld.db");
    pick(vesk() + "/TpGsm.db");
    // Taken after the template is opened, so that only the save can account for a difference.
    const QStringList before = listing(vesk()), beforeSrc = listing(src());
    answers->clear();

    answers->chooseFile(vesk() + "/TpOld.db");
    answers->press(ui::Button::No);
    step("click SaveBtn");
    // First the file dialog, then the question. Nothing may be written before the question is
    // answered.
    ASSERT_EQ(answers->boxes().size(), 2);
    EXPECT_EQ(answers->boxes()[0].kind, ui::BoxRecord::Kind::File);
    EXPECT_EQ(answers->boxes()[0].fileKind, ui::FileRequest::Kind::Save);
    EXPECT_EQ(answers->boxes()[0].caption, "Создание файла шаблона описания шлейфов ППК GSM");
    EXPECT_EQ(answers->boxes()[0].text, vesk());
    EXPECT_EQ(messages(),
              QStringList{"Сохранения шаблона описания шлейфов: Такое имя шаблона уже существует. "
                          "Перезаписать?"});
    EXPECT_EQ(digest(vesk() + "/TpOld.db"), live);
    EXPECT_EQ(digest(src() + "/TpOld.db"), reference);
    EXPECT_EQ(listing(vesk()), before);
    EXPECT_EQ(listing(src()), beforeSrc);
    EXPECT_TRUE(t().IsOpen()); // still there to be saved under another name

    // Yes: both take the open template's rows, nothing else is left behind.
    answers->clear();
    // No new pick(): the answer No left the template open, and this save takes its rows from it.
    answers->chooseFile(vesk() + "/TpOld.db");
    answers->press(ui::Button::Yes);
    step("click SaveBtn");
    const QStringList gsm{"001|1|Дверь|1|1", "002|1|Окно|1|2", "003|3|Пожар|2|5"};
    // The rows are replaced, not added to: zone 100 of the live file and zone 200 of the reference
    // are gone.
    EXPECT_EQ(zonesOf(vesk() + "/TpOld.db"), gsm);
    EXPECT_EQ(zonesOf(src() + "/TpOld.db"), gsm);
    EXPECT_EQ(listing(vesk()), before);
    EXPECT_EQ(listing(src()), beforeSrc);
    EXPECT_FALSE(t().IsOpen());
}

TEST_F(Templates, ASavedTemplateIsInVeskDBAndSrcAndANewPanelImportsItAtOnce)
{
    pick(vesk() + "/TpGsm.db");
    // Edited in place, with a new zone, then saved under a new name: no question for a new name.
    step("nav DBNavigator5 Insert");
    // Type and priority stay empty on purpose, to follow empty values through the save and the
    // import.
    step("cell DescGrid Event 004");
    step("cell DescGrid Qualifier 1");
    step("cell DescGrid Name Подвал");
    step("nav DBNavigator5 Post");
    answers->clear();
    answers->chooseFile(vesk() + "/TpNew.db");
    step("click SaveBtn");
    EXPECT_TRUE(messages().isEmpty()) << messages().join('\n').toStdString();
    const QStringList zones{"001|1|Дверь|1|1", "002|1|Окно|1|2", "003|3|Пожар|2|5", "004|1|Подвал||"};
    // The new zone is in the source as well, since the navigator had posted it there before the
    // save.
    EXPECT_EQ(zonesOf(vesk() + "/TpGsm.db"), zones);
    EXPECT_EQ(zonesOf(vesk() + "/TpNew.db"), zones);
    EXPECT_EQ(zonesOf(src() + "/TpNew.db"), zones);
    // The structure of a template, whatever the source had.
    auto saved = db::Database::openFileReadOnly(vesk() + "/TpNew.db");
    EXPECT_EQ(saved->tableNames(), QStringList{"TpNew"});
    const db::TableDef def = saved->tableDef("TpNew");
    const db::TableDef want = TZoneTemplates::TemplateDef("TpNew");
    ASSERT_EQ(def.fields.size(), want.fields.size());
    for (size_t i = 0; i < def.fields.size(); ++i) {
        EXPECT_EQ(def.fields[i].name, want.fields[i].name);
        EXPECT_EQ(def.fields[i].type, want.fields[i].type);
        EXPECT_EQ(def.fields[i].size, want.fields[i].size);
    }
    EXPECT_EQ(def.primaryKey, want.primaryKey);
    // Lets go of the file before it is picked and opened by the server.
    saved.reset();
    EXPECT_FALSE(QFileInfo::exists(vesk() + "/TmpTbl.db"));
    EXPECT_FALSE(QFileInfo::exists(src() + "/TmpTbl.db"));

    // Picked for the panel type and imported into a new panel at once.
    pick(vesk() + "/TpNew.db");
    step("nav CntrTypeNav Post");
    ASSERT_EQ(scalar("select DescrFile from CentralType where TypeID=100").toString(), "TpNew.db");
    m->ObjListTbl.refresh();
    // The new panel belongs to the current object, so object 5 must be current before the append.
    ASSERT_TRUE(m->ObjListTbl.locate("ID", 5));
    answers->clear();
    answers->setAutoOk(true);
    answers->press(ui::Button::Yes); // "Добавить шаблон описания шлейфов ?"
    m->CntrListTbl.append();
    m->CntrListTbl.setValue("Account", "5A");
    m->CntrListTbl.setValue("TypeRef", 100);
    // The import runs inside this post, which is why the answer Yes was prepared above. The rows
    // are ready as soon as the post returns.
    m->CntrListTbl.post();
    EXPECT_EQ(messages(), QStringList{"Описание шлейфов: Добавить шаблон описания шлейфов ?"});
    db::Query q(env->station.vesk(), "select Event, Name, Prior from EventList where ObjRef=5 and "
                                     "Account='5A' order by Event");
    q.open();
    QStringList imported;
    for (q.first(); !q.eof(); q.next())
        imported << q.text("Event") + "|" + q.text("Name") + "|" + q.text("Prior");
    // The expected priority is the template's plus 200, in line with the object's own Prior of 2:
    // 1 gives 201 and 5 gives 205. Zone 004 has no priority, counts as 0 and gives 200.
    EXPECT_EQ(imported, (QStringList{"001|Дверь|201", "002|Окно|202", "003|Пожар|205", "004|Подвал|200"}));
}

// Saving over the template that is open: it is closed before its file is replaced.
TEST_F(Templates, SavingOverTheOpenTemplateItself)
{
    pick(vesk() + "/TpGsm.db");
    step("locate DescGrid Event 002");
    // Left unposted on purpose. The save has to take the pending change along, and "Окно 2" is
    // expected in both files below.
    step("cell DescGrid Name Окно 2");
    answers->clear();
    answers->chooseFile(vesk() + "/TpGsm.db");
    answers->press(ui::Button::Yes);
    step("click SaveBtn");
    const QStringList zones{"001|1|Дверь|1|1", "002|1|Окно 2|1|2", "003|3|Пожар|2|5"};
    EXPECT_EQ(zonesOf(vesk() + "/TpGsm.db"), zones);
    EXPECT_EQ(zonesOf(src() + "/TpGsm.db"), zones);
    // It opens again, whole.
    pick(vesk() + "/TpGsm.db");
    EXPECT_EQ(page->DescModel->rowCount(), 3);
}

// A name that could overwrite another file, or that DescrFile could not hold, is refused before any
// question and any file change.
TEST_F(Templates, HostileSaveNamesAreRefused)
{
    // A save needs an open template. It also has to stay open through all the refusals, as the
    // loop checks at its end.
    pick(vesk() + "/TpGsm.db");
    QDir().mkpath(src());
    const QStringList before = listing(vesk()), beforeSrc = listing(src());
    const QByteArray reference = digest(src() + "/VeskDB.db"), gsm = digest(vesk() + "/TpGsm.db");
    const QString names[] = {
        "VeskDB.db",              // the live database
        "Src/VeskDB.db",          // its reference
        "TmpTbl.db",              // the scratch table
        "Password.db",            // another table's name
        "TpGsm.txt",              // another extension
        "TpGsm",                  // none
        "TpGsm.db.db",            // two
        "Tp Gsm.db",              // a blank
        " TpGsm.db",              // a leading blank
        "TpЖук.db",               // letters other than Latin
        "Tp;drop.db",             // punctuation
        "Tp*.db",                 // the filter itself
        ".TpGsm.db",              // hidden
        "Tp12345678901234567.db", // 22 characters: DescrFile holds 20
        "",                       // no name at all
    };
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        answers->clear();
        answers->setAutoOk(true);
        // Called directly and not through the button, so the name reaches the check just as
        // written, with no dialog in between.
        EXPECT_EQ(t().SaveTemplateAs(vesk() + "/" + name), TZoneTemplates::SaveResult::Refused);
        // Exactly one box, so the question about overwriting was not asked, not even for names of
        // files that exist.
        EXPECT_EQ(messages(), QStringList{"Сохранения шаблона описания шлейфов: Недопустимое имя шаблона"});
        EXPECT_EQ(listing(vesk()), before);
        EXPECT_EQ(listing(src()), beforeSrc);
        EXPECT_EQ(digest(src() + "/VeskDB.db"), reference);
        EXPECT_EQ(digest(vesk() + "/TpGsm.db"), gsm);
        EXPECT_TRUE(t().IsOpen());
    }
    // The longest name DescrFile holds, and a lower-case one, are taken.
    for (const QString &name : {QStringLiteral("Tp123456789012345.db"), QStringLiteral("tp_gsm-2.db")}) {
        // "Tp123456789012345.db" has 2 + 15 + 3 = 20 characters, exactly the limit. The other name
        // shows that a small "tp", an underscore, a hyphen and digits are allowed.
        SCOPED_TRACE(name.toStdString());
        // A successful save closes the template, so each round has to open it again.
        pick(vesk() + "/TpGsm.db");
        answers->clear();
        EXPECT_EQ(t().SaveTemplateAs(vesk() + "/" + name), TZoneTemplates::SaveResult::Saved);
        EXPECT_EQ(zonesOf(src() + "/" + name).size(), 3);
    }
}

// A failure while the rows are written leaves the live file and its reference as they were.
TEST_F(Templates, AFailedSaveLeavesBothFilesAsTheyWere)
{
    {
        // A template of another make: no key, so two zones of the same code and qualifier.
        auto file = db::Database::openFile(vesk() + "/TpDup.db", true);
        file->exec("create table TpDup (Event text, Qualifier text, Name text, TypeEventRef integer, "
                   "Prior integer)");
        // The file opens without trouble, but the standard structure has a key. The first row can
        // be written and the second is refused, so the save breaks off halfway through the rows.
        file->exec("insert into TpDup values ('001','1','Дверь',1,1), ('001','1','Дверь 2',1,1)");
    }
    makeTemplate(vesk() + "/TpOld.db", {{"100", "1", "Старый", 1, 1}});
    QDir().mkpath(src());
    makeTemplate(src() + "/TpOld.db", {{"200", "1", "Эталон", 1, 1}});
    const QByteArray live = digest(vesk() + "/TpOld.db"), reference = digest(src() + "/TpOld.db");
    pick(vesk() + "/TpDup.db");
    const QStringList before = listing(vesk()), beforeSrc = listing(src());
    answers->clear();
    answers->setAutoOk(true);
    answers->chooseFile(vesk() + "/TpOld.db");
    answers->press(ui::Button::Yes);
    step("click SaveBtn");
    // The question about overwriting, then the failure. The second text is compared only at its
    // start because the cause follows it.
    ASSERT_EQ(messages().size(), 2);
    EXPECT_TRUE(messages()[1].startsWith("Сохранения шаблона описания шлейфов: Шаблон не сохранен"))
        << messages()[1].toStdString();
    EXPECT_EQ(digest(vesk() + "/TpOld.db"), live);
    EXPECT_EQ(digest(src() + "/TpOld.db"), reference);
    // The listings show that the half-written table was removed as well.
    EXPECT_EQ(listing(vesk()), before);
    EXPECT_EQ(listing(src()), beforeSrc);
    EXPECT_TRUE(t().IsOpen());
}

// ---------------------------------------------------------------------------------------------
// Transceivers.

TEST_F(Templates, DeletingASevenCharacterTransceiverRemovesExactlyItsAssignments)
{
    // Read from the database each time it is called, so the same lambda serves the state after the
    // deletion and after the failed one.
    auto assignments = [&] {
        db::Query q(env->station.vesk(), "select ObjRef, TrName from TrnObj order by TrName, ObjRef");
        q.open();
        QStringList out;
        for (q.first(); !q.eof(); q.next())
            out << q.text("ObjRef") + ":" + q.text("TrName");
        return out;
    };
    step("page SettingControl Список тран-ов");
    step("locate TrnGrid TrName T123456");
    answers->press(ui::Button::Ok); // "Удалить запись?"
    step("nav TrnNav Delete");
    EXPECT_EQ(m->DeletedTrName, "T123456");
    // Of five assignments the two of T123456 are gone. A comparison of only the first six
    // characters would have taken those of T12345 too.
    EXPECT_EQ(assignments(), (QStringList{"1:T12345", "2:T12345", "2:X1"}));
    EXPECT_EQ(scalar("select count(*) from Transivers where TrName='T123456'").toInt(), 0);
    EXPECT_EQ(scalar("select count(*) from Transivers").toInt(), 2);
    EXPECT_EQ(m->TrnTbl.recordCount(), 2);

    // The transceiver and its assignments go together or not at all.
    exec("create trigger fault before delete on Transivers begin select raise(abort, 'сбой'); end");
    answers->clear();
    answers->setAutoOk(true);
    // X1 has one assignment, 2:X1. The trigger refuses to delete the transceiver, so that
    // assignment must still be there afterwards, even if it was deleted first.
    step("locate TrnGrid TrName X1");
    answers->press(ui::Button::Ok);
    step("nav TrnNav Delete");
    EXPECT_EQ(messages().size(), 2); // the question, then the failure
    // An open transaction would keep its lock and take later changes into itself, so the failure
    // has to end with a rollback.
    EXPECT_FALSE(m->EditDB->inTransaction());
    EXPECT_EQ(assignments(), (QStringList{"1:T12345", "2:T12345", "2:X1"}));
    EXPECT_EQ(scalar("select count(*) from Transivers where TrName='X1'").toInt(), 1);

    // The live list of the IP servers is on this page now.
    auto *live = form->findChild<QTableView *>("DBGrid13");
    ASSERT_NE(live, nullptr);
    EXPECT_TRUE(TransceiverPage->isAncestorOf(live));
    EXPECT_EQ(live->model(),
              static_cast<QAbstractItemModel *>(testsupport::CurrentServer()->transceivers()->TrTbl));
}

TEST_F(Templates, AnObjectIsAssignedToTheTransceiverChosenInTheListOnce)
{
    answers->setAutoOk(true);
    answers->logIn(QStringLiteral("Инженер"), QStringLiteral("secret3"));
    step("page Control Описание объектов");
    step("locate ObjGrid ID 5");
    step("nav ObjListNav Edit");
    step("page ObjControl Трансиверы");
    // The assignment takes its transceiver from the current row of this list, so the locate has to
    // come before Insert.
    step("locate DBGrid12 TrName T123456");
    step("nav ObjTrnNav Insert");
    step("nav ObjTrnNav Post");
    // Checks that address and type were copied along with the name. In SQL, joining with a null
    // gives null, so a single missing field makes the whole text empty and the comparison fails.
    EXPECT_EQ(scalar("select TrName || '|' || TrIP || '|' || TrTypeName || '|' || IdType from TrnObj where "
                     "ObjRef=5")
                  .toString(),
              "T123456|10.0.0.6|GPRS|2");
    auto *grid = form->findChild<QTableView *>("TrnObjGrid");
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->model()->rowCount(), 1);

    // A second assignment to the same transceiver is refused and discarded.
    answers->clear();
    // The list still stands on T123456, so this insert repeats the same transceiver.
    step("nav ObjTrnNav Insert");
    step("nav ObjTrnNav Post");
    EXPECT_EQ(messages(), QStringList{"Приписка трансиверов: Дублирование номера трансивера!"});
    EXPECT_EQ(scalar("select count(*) from TrnObj where ObjRef=5").toInt(), 1);
    // The refused row is dropped by the program itself; no Cancel step is needed before the next
    // insert.
    EXPECT_EQ(m->TrnObjTbl.state(), db::State::Browse);

    // Another transceiver is taken; the object's post keeps both.
    step("locate DBGrid12 TrName X1");
    step("nav ObjTrnNav Insert");
    // The assignment is not posted by its own navigator. Posting the object has to store the
    // pending row as well.
    step("nav ObjListNav Post");
    EXPECT_EQ(scalar("select group_concat(TrName, ',') from (select TrName from TrnObj where ObjRef=5 "
                     "order by TrName)")
                  .toString(),
              "T123456,X1");
}
