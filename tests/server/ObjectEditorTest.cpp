// The page "Описание объектов" of the real main window, offscreen, driven through the UI script's
// steps on a temporary station (the real server editing the register: ObjectEditorProcessTest.cpp).
#include "ServerFixture.h"
#include "support/Paths.h"
#include "support/Poll.h"

#include "platform/db/Query.h"
#include "platform/sys/KeyboardLayouts.h"
#include "platform/ui/ScriptedAnswerer.h"
#include "platform/ui/UiScript.h"
#include "server/app/Server.h"
#include "server/console/CardForm.h"
#include "server/console/ObjectEditor.h"
#include "server/data/EditDataModule.h"
#include "server/data/Globals.h"
#include "common/MasterPassword.h"
#include "server/console/VeskForm.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>

using namespace halvorne;
using testsupport::ServerEnv;

namespace
{

class EditorPage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testsupport::ResetServerGlobals();
        env = std::make_unique<ServerEnv>(true);
        exec("insert into VeskUsers (UserName, Password, AccLevel) values ('Иванов', 'secret3', 3), "
             "('Петров', 'secret4', 4)");
        exec("insert into District (DistrictID, District, WorkRef) values (1, 'Центр', 1)");
        exec("insert into Service (ServiceID, Name, WorkRef) values (1, 'Служба', 3)");
        exec("insert into ObjList (ID, Name, Adres, DistrictRef, ServiceRef, Prior) values "
             "(0, 'Пульт', 'Станция', 1, 1, 0), (7, 'Аптека', 'ул. Липовая, 3', 1, 1, 2)");
        exec("insert into CentralList (ObjRef, Account, TypeRef, Name) values (0, '0001', 1, 'Стойка'), "
             "(7, '07A', 100, 'Холл'), (7, '07B', 24, 'Склад'), (7, '07C', 300, 'Офис'), (7, '07D', 21, "
             "'Двор')");
        exec("insert into EventList (ObjRef, Account, Event, TypeEventRef, Name, Prior) values "
             "(0, '0001', '001', 64, 'Неисправность', 0), (7, '07A', '002', 1, 'Окно', 200), "
             "(7, '07A', '001', 1, 'Дверь', 201), (7, '07B', '001', 2, 'Дым', 200)");
        ASSERT_TRUE(station::setMasterPassword(QStringLiteral("мастер-1")));
        form = testsupport::StartServerInProcess();
        page = ObjectEditorPage;
        ASSERT_NE(page, nullptr);
        answers->setAutoOk(true);
        answers->logIn(QStringLiteral("Иванов"), QStringLiteral("secret3"));
        step("page Control Описание объектов");
    }
    void TearDown() override
    {
        testsupport::StopServerInProcess(form);
        env.reset();
    }
    void exec(const char *sql) { env->station.vesk()->exec(QString::fromUtf8(sql)); }
    QVariant scalar(const char *sql) { return env->station.vesk()->scalar(QString::fromUtf8(sql)); }
    // One step of the UI script; a failed step fails the test.
    void step(const QString &line)
    {
        QString why;
        EXPECT_TRUE(script.runStep(line, &why)) << line.toStdString() << ": " << why.toStdString();
    }
    bool tryStep(const QString &line) { return script.runStep(line); }
    bool shown(QWidget *w) { return !w->isHidden(); }

    std::unique_ptr<ServerEnv> env;
    TVeskForm *form = nullptr;
    TObjectEditorPage *page = nullptr;
    ui::ScopedScriptedAnswerer answers;
    ui::UiScript script{QStringList{}};
};

} // namespace

TEST_F(EditorPage, EnteringThePageNeedsALevelThreeLogIn)
{
    EXPECT_EQ(form->MainPages->objectName(), QStringLiteral("Control"));
    EXPECT_EQ(form->MainPages->tabText(form->MainPages->currentIndex()), QStringLiteral("Описание объектов"));
    ASSERT_FALSE(answers->boxes().isEmpty());
    EXPECT_EQ(answers->boxes().first().kind, ui::BoxRecord::Kind::Login);
    EXPECT_EQ(CurrentOperator, QStringLiteral("Иванов"));
    step("page Control Поступившие");
    answers->cancelLogin();
    step("page Control Описание объектов");
    EXPECT_EQ(form->MainPages->currentIndex(), 0);
}

TEST_F(EditorPage, PanelEditorsFollowThePanelType)
{
    struct Row {
        const char *account;
        bool mob, mob1, address, gsmWait, checkGsm;
    };
    const Row rows[] = {{"07A", true, true, true, true, true},
                        {"07B", true, false, true, false, true},
                        {"07C", false, false, false, false, false},
                        {"07D", false, false, true, false, false}};
    step("locate ObjGrid ID 7");
    for (const Row &r : rows) {
        SCOPED_TRACE(r.account);
        step(QStringLiteral("locate CntrGrid Account %1").arg(QString::fromLatin1(r.account)));
        EXPECT_EQ(shown(page->MobEdit), r.mob);
        EXPECT_EQ(shown(page->MobEdit1), r.mob1);
        EXPECT_EQ(shown(page->CntrEdit), r.address);
        EXPECT_EQ(shown(page->CntrEditS), r.address);
        EXPECT_EQ(shown(page->WT_GSM), r.gsmWait);
        EXPECT_EQ(shown(page->LblGSM), r.gsmWait);
        EXPECT_EQ(shown(page->CheckGSM), r.checkGsm);
    }
    // The table of types at its edges.
    for (int t : {32, 51, 1, 600})
        EXPECT_FALSE(PanelEditorsFor(t).mobEdit) << t;
    for (int t : {254, 22, 562})
        EXPECT_TRUE(PanelEditorsFor(t).gsmWait) << t;
    EXPECT_FALSE(PanelEditorsFor(255).address);
}

TEST_F(EditorPage, NewObjectPanelAndZoneThroughTheScript)
{
    for (const char *line : {"nav ObjListNav Insert", "set NameEdit Кафе", "set AdresEdit ул. Садовая, 9",
                             "set District Центр", "set Service Служба", "nav ObjListNav Post"})
        step(QString::fromUtf8(line));
    EXPECT_EQ(scalar("select count(*) from ObjList where Name='Кафе'").toInt(), 1);
    const int id = scalar("select ID from ObjList where Name='Кафе'").toInt();
    EXPECT_EQ(id, 9); // the largest number was 7: the first new object gets 7 + 2
    EXPECT_EQ(scalar("select count(*) from LogoOf where OperationCode=1 and TableName='ObjList' and "
                     "Operation like '%Иванов%'")
                  .toInt(),
              1);
    EXPECT_FALSE(page->ObjControl->isEnabled());
    // Only one list is in edit at a time.
    step("nav CntrNav Insert");
    EXPECT_FALSE(page->ObjListNav->isEnabled());
    EXPECT_FALSE(page->ZoneNav->isEnabled());
    EXPECT_TRUE(page->CentralGroup->isEnabled());
    answers->press(ui::Button::No); // no template
    for (const char *line : {"set AccntEdit 9a", "set CntrTypeEdit ППК GSM", "set MobEdit 380501234567",
                             "set WaitEventEdit 144", "nav CntrNav Post"})
        step(QString::fromUtf8(line));
    EXPECT_EQ(scalar("select count(*) from CentralList where ObjRef=9 and Account='9A' and TypeRef=100 and "
                     "PhoneM='38050123456' and P99=0 and WaitEvent=144")
                  .toInt(),
              1);
    EXPECT_TRUE(page->ObjListNav->isEnabled());
    EXPECT_FALSE(page->CentralGroup->isEnabled());
    step("nav ZoneNav Insert");
    // Typing into the priority display changes nothing stored.
    for (const char *line :
         {"set ZoneCodeEdit 003", "set EventPrior 55", "set NameZoneEdit Склад", "nav ZoneNav Post"})
        step(QString::fromUtf8(line));
    EXPECT_EQ(
        scalar("select count(*) from EventList where ObjRef=9 and Account='9A' and Event='003' and Prior=0")
            .toInt(),
        1);
    EXPECT_FALSE(scalar("select ChangeTime from ObjList where ID=9").isNull());
    // A refused post is shown and keeps the row in edit.
    step("nav ZoneNav Insert");
    step("set ZoneCodeEdit 003");
    step("nav ZoneNav Post");
    EXPECT_TRUE(answers->texts().contains(QStringLiteral("Такой код отчета уже применен !")));
    EXPECT_EQ(page->ZoneNav->table()->state(), db::State::Insert);
    step("nav ZoneNav Cancel");
}

TEST_F(EditorPage, ObjectZeroNeedsTheAdministratorToEditAndLevelFourToDelete)
{
    step("locate ObjGrid ID 0");
    answers->cancelInput();
    tryStep("nav ObjListNav Edit");
    EXPECT_EQ(testsupport::CurrentServer()->editing()->ObjListTbl.state(), db::State::Browse);
    answers->enter(QStringLiteral("неверно"));
    tryStep("nav ObjListNav Edit");
    EXPECT_EQ(testsupport::CurrentServer()->editing()->ObjListTbl.state(), db::State::Browse);
    answers->enter(QStringLiteral("мастер-1"));
    step("nav ObjListNav Edit");
    EXPECT_EQ(testsupport::CurrentServer()->editing()->ObjListTbl.state(), db::State::Edit);
    step("nav ObjListNav Cancel");

    // Deleting: a level-3 operator is not offered, a cancelled log-in deletes nothing.
    answers->cancelLogin();
    step("click BtnDeleteObj");
    EXPECT_EQ(scalar("select count(*) from ObjList where ID=0").toInt(), 1);
    EXPECT_EQ(answers->boxes().last().names, QStringList{QStringLiteral("Петров")});
    answers->logIn(QStringLiteral("Петров"), QStringLiteral("secret4")).press(ui::Button::Yes);
    step("click BtnDeleteObj");
    EXPECT_EQ(scalar("select count(*) from ObjList where ID=0").toInt(), 0);
    EXPECT_EQ(scalar("select count(*) from EventList where ObjRef=0").toInt(), 0);
    EXPECT_EQ(scalar("select count(*) from UserLogin where Make='Удаление описания пультового оборудования'")
                  .toInt(),
              1);
}

TEST_F(EditorPage, DeletionsAskFirstAndWriteTheOperatorJournal)
{
    step("locate ObjGrid ID 7");
    step("locate CntrGrid Account 07A");
    step("locate ZoneGrid Event 002");
    answers->press(ui::Button::No);
    step("click BtnDeleteZone");
    EXPECT_EQ(scalar("select count(*) from EventList where ObjRef=7").toInt(), 3);
    EXPECT_EQ(answers->boxes().last().text, QStringLiteral("Удалить описание шлейфа ?"));
    answers->press(ui::Button::Yes);
    step("click BtnDeleteZone");
    EXPECT_EQ(scalar("select count(*) from EventList where ObjRef=7").toInt(), 2);
    answers->press(ui::Button::Yes);
    step("click BtnDeleteCntr");
    EXPECT_EQ(scalar("select count(*) from EventList where ObjRef=7").toInt(), 1);
    EXPECT_EQ(scalar("select count(*) from CentralList where ObjRef=7").toInt(), 3);
    answers->press(ui::Button::Yes);
    step("click BtnDeleteObj");
    EXPECT_EQ(scalar("select count(*) from CentralList where ObjRef=7").toInt(), 0);
    for (const char *action :
         {"Удаление описания ШС", "Удаление описания оборудования", "Удаление описания объекта"})
        EXPECT_EQ(env->station.vesk()
                      ->scalar(QStringLiteral("select count(*) from UserLogin where Make=:P"),
                               {{"P", QString::fromUtf8(action)}})
                      .toInt(),
                  1)
            << action;
}

// Zones whose panel row is missing (one with a blank account and priority) are listed by the check
// box "ШС без ППК" for the current object only, and deleted like any other zone.
TEST_F(EditorPage, ZonesWithoutTheirPanelAreShownAndDeleted)
{
    exec("insert into ObjList (ID, Name, Prior) values (9, 'Гараж', 1)");
    exec("insert into EventList (ObjRef, Account, Event, TypeEventRef, Name, Prior) values "
         "(7, '07X', '005', 1, 'Ворота', 200), (7, NULL, '006', 1, 'Калитка', NULL), "
         "(9, '09Z', '001', 1, 'Подвал', 100)");
    testsupport::CurrentServer()->editing()->ObjListTbl.refresh();
    QTemporaryDir dir;
    const QString dumpFile = dir.filePath(QStringLiteral("zones.txt"));
    auto zoneNames = [&] {
        step(QStringLiteral("dump ZoneGrid %1").arg(dumpFile));
        QFile f(dumpFile);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        QStringList names;
        for (const QString &line :
             QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            names << line.section(QLatin1Char('\t'), 1, 1);
        names.sort();
        return names;
    };
    step("locate ObjGrid ID 7");
    step("locate CntrGrid Account 07A");
    EXPECT_EQ(zoneNames(), (QStringList{QStringLiteral("Дверь"), QStringLiteral("Окно")}));

    // Not switched while a zone is in edit.
    step("nav ZoneNav Edit");
    step("click OrphanZones");
    EXPECT_FALSE(page->OrphanZones->isChecked());
    step("nav ZoneNav Cancel");

    step("click OrphanZones");
    ASSERT_TRUE(page->OrphanZones->isChecked());
    EXPECT_EQ(zoneNames(), (QStringList{QStringLiteral("Ворота"), QStringLiteral("Калитка")}));
    // A zone added here would belong to no panel.
    EXPECT_FALSE(tryStep("nav ZoneNav Insert"));
    EXPECT_EQ(testsupport::CurrentServer()->editing()->EventListTbl.state(), db::State::Browse);
    step("locate ZoneGrid Event 006");
    answers->press(ui::Button::Yes);
    step("click BtnDeleteZone");
    EXPECT_EQ(scalar("select count(*) from EventList where ObjRef=7 and Event='006'").toInt(), 0);
    EXPECT_EQ(scalar("select count(*) from EventList where ObjRef=7").toInt(), 4);
    EXPECT_EQ(scalar("select count(*) from LogoOf where OperationCode=3 and TableName='EventList' and "
                     "RecordDef like '%Name=Калитка%'")
                  .toInt(),
              1);
    EXPECT_EQ(scalar("select count(*) from UserLogin where Make='Удаление описания ШС'").toInt(), 1);
    EXPECT_EQ(zoneNames(), QStringList{QStringLiteral("Ворота")});

    // The list follows the object, and goes back to the panel's zones when switched off.
    step("locate ObjGrid ID 9");
    EXPECT_EQ(zoneNames(), QStringList{QStringLiteral("Подвал")});
    step("locate ObjGrid ID 7");
    step("click OrphanZones");
    EXPECT_FALSE(page->OrphanZones->isChecked());
    EXPECT_TRUE(page->ZoneNav->visibleButtons().contains(ui::DbNavigator::Insert));
    step("locate CntrGrid Account 07A");
    EXPECT_EQ(zoneNames(), (QStringList{QStringLiteral("Дверь"), QStringLiteral("Окно")}));
}

TEST_F(EditorPage, BadInputIsRefusedAndNothingElseTypedIsLost)
{
    step("locate ObjGrid ID 7");
    step("nav ObjListNav Edit");
    step("set NameEdit Аптека №2");
    step("set ObjPrior 3x");
    EXPECT_TRUE(answers->captions().contains(QStringLiteral("Ошибка ввода")));
    EXPECT_EQ(page->NameEdit->text(), QStringLiteral("Аптека №2"));
    step("set ObjPrior 3");
    step("page ObjControl  Расписание");
    step("page ScheduleControl  Снятие ");
    step("set LateOpen2 25:99");
    EXPECT_NE(page->findChild<QLineEdit *>(QStringLiteral("LateOpen2"))->text(), QStringLiteral("25:99"));
    step("set LateOpen2 08:30");
    // Automatic observation without both control flags: refused with its box.
    step("set MonAuto 1");
    EXPECT_TRUE(
        answers->texts().contains(QStringLiteral("Установите признаки контроля соблюдения режима охраны!")));
    EXPECT_FALSE(page->MonAuto->isChecked());
    step("nav ObjListNav Post");
    EXPECT_EQ(scalar("select Name from ObjList where ID=7").toString(), QStringLiteral("Аптека №2"));
    EXPECT_EQ(scalar("select Prior from ObjList where ID=7").toInt(), 3);
    EXPECT_TRUE(scalar("select LateOpen2 from Schedule where ObjRef=7").toString().startsWith("08:30"));
    EXPECT_TRUE(scalar("select LateOpen1 from Schedule where ObjRef=7").isNull());
}

TEST_F(EditorPage, CardPdfShowsObjectWeekAndPanelsWithZonesInOrder)
{
    QTemporaryDir out;
    qputenv("STATION_REPORT_DIR", out.path().toLocal8Bit());
    exec("insert into Schedule (ObjRef, LateOpen1, LateClose1, LateOpen2, LateClose2) values "
         "(7, '09:00:00.000', '21:00:00.000', '08:00:00.000', '19:30:00.000')");
    step("locate ObjGrid ID 7");
    step("nav ObjListNav Edit");
    step("click PrintButton");
    qunsetenv("STATION_REPORT_DIR");
    const QStringList pdfs = QDir(out.path()).entryList({QStringLiteral("*.pdf")});
    ASSERT_EQ(pdfs.size(), 1);
    QProcess p;
    p.start(QStringLiteral("pdftotext"),
            {QStringLiteral("-layout"), out.path() + QLatin1Char('/') + pdfs.first(), QStringLiteral("-")});
    ASSERT_TRUE(p.waitForFinished(30000));
    const QString text = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("Пультовой номер :\\s+7\\s"))))
        << text.toStdString();
    QStringList order{QStringLiteral("Наименование :"),
                      QStringLiteral("Аптека"),
                      QStringLiteral("Воскресенье"),
                      QStringLiteral("Понедельник"),
                      QStringLiteral("Охранная"),
                      QStringLiteral("09:00-21:00"),
                      QStringLiteral("08:00-19:30"),
                      QStringLiteral("07A"),
                      QStringLiteral("001"),
                      QStringLiteral("Дверь"),
                      QStringLiteral("002"),
                      QStringLiteral("Окно"),
                      QStringLiteral("07B"),
                      QStringLiteral("Дым"),
                      QStringLiteral("07C"),
                      QStringLiteral("Инженер ПЦН")};
    qsizetype at = 0;
    for (const QString &s : order) {
        const qsizetype found = text.indexOf(s, at);
        EXPECT_GE(found, 0) << s.toStdString() << "\n" << text.toStdString();
        if (found >= 0)
            at = found + s.size();
    }
    EXPECT_EQ(testsupport::CurrentServer()->editing()->ObjListTbl.state(), db::State::Browse);
}

TEST_F(EditorPage, DescriptionPagesCreateTheirRowsAndMonAutoAsksItsOwnLogIn)
{
    exec("update ObjList set LateOpen=1, LateClose=1 where ID=7");
    step("locate ObjGrid ID 7");
    step("nav ObjListNav Edit");
    step("page ObjControl Договор");
    EXPECT_EQ(scalar("select count(*) from Teary where ObjRef=7").toInt(), 1);
    step("page ObjControl Оповещение");
    for (const char *t : {"NotifiAlarm", "NotifiFire", "NotifiTrouble"})
        EXPECT_EQ(
            env->station.vesk()
                ->scalar(
                    QStringLiteral("select count(*) from \"%1\" where ObjRef=7").arg(QString::fromLatin1(t)))
                .toInt(),
            1)
            << t;
    step("page ObjControl  Расписание");
    EXPECT_EQ(page->ScheduleControl->currentWidget(), page->ArmedSheet);
    answers->cancelLogin();
    step("set MonAuto 1");
    const ui::BoxRecord &box = answers->boxes().last();
    EXPECT_EQ(box.kind, ui::BoxRecord::Kind::Login);
    EXPECT_EQ(box.caption, QStringLiteral("Уровень доступа 3"));
    EXPECT_EQ(box.text, QStringLiteral("Включение автонаблюдения"));
    EXPECT_FALSE(page->MonAuto->isChecked());
    answers->logIn(QStringLiteral("Иванов"), QStringLiteral("secret3"));
    step("set MonAuto 1");
    EXPECT_TRUE(page->MonAuto->isChecked());
    step("nav ObjListNav Post");
    EXPECT_EQ(scalar("select MonAuto from ObjList where ID=7").toInt(), 1);
    EXPECT_FALSE(page->ObjControl->isEnabled());
}

TEST_F(EditorPage, CodeEditsSwitchToEnglishAndNameEditsToTheLanguageOfTheSettings)
{
    sys::KeyboardLayouts &layouts = *form->KeyboardLayouts;
    ASSERT_GE(form->EnglishLayout, 0);
    // Edits get the focus only in the active window.
    form->show();
    QApplication::setActiveWindow(form);
    QCoreApplication::processEvents();
    step("locate ObjGrid ID 7");
    layouts.activate(form->RussianLayout);
    step("nav ZoneNav Insert"); // the code edit gets the focus
    step("set ZoneCodeEdit 004");
    EXPECT_EQ(layouts.current(), form->EnglishLayout);
    step("set NameZoneEdit Подвал");
    EXPECT_EQ(layouts.current(), form->RussianLayout); // the settings' language is "Рус"
    step("nav ZoneNav Cancel");
    exec("update Password set Lang = 0");
    form->PassTbl.refresh();
    step("nav ObjListNav Edit");
    step("set AdresEdit ул. Нова, 1");
    EXPECT_EQ(layouts.current(), form->UkrainianLayout);
    step("nav ObjListNav Cancel");
}

namespace
{

// The rows of the object, panel and zone tables, as text.
QString registerRows(const std::shared_ptr<db::Database> &vesk)
{
    QString out;
    for (const char *t : {"ObjList", "CentralList", "EventList"}) {
        db::Query q(vesk, QStringLiteral("select * from \"%1\" order by rowid").arg(QString::fromLatin1(t)));
        q.open();
        out += QString::fromLatin1(t) + QLatin1Char('\n');
        for (q.first(); !q.eof(); q.next()) {
            QStringList cells;
            for (int i = 0; i < q.fieldNames().size(); ++i)
                cells << q.value(i).toString();
            out += cells.join(QLatin1Char('|')) + QLatin1Char('\n');
        }
    }
    return out;
}

} // namespace

// A panel or zone post stamps and posts the object row; the panel list stays on the panel the operator
// is on, so the next zone goes to that panel (and its change-log row names it). A renumbering starts
// the list again at the object's first panel.
TEST_F(EditorPage, ZonesGoToThePanelInViewAfterEveryPost)
{
    db::Table &panels = testsupport::CurrentServer()->editing()->CntrListTbl;
    step("locate ObjGrid ID 7");
    for (const char *account : {"7E1", "7E2"}) {
        step("nav CntrNav Insert");
        answers->press(ui::Button::No); // no template
        step(QStringLiteral("set AccntEdit %1").arg(QString::fromLatin1(account)));
        step("set CntrTypeEdit ППК проводной");
        step("nav CntrNav Post");
    }
    ASSERT_EQ(scalar("select count(*) from CentralList where ObjRef=7 and Account in ('7E1', '7E2')").toInt(),
              2);
    struct Case {
        const char *panel; // the panel chosen first (none: the list as the last post left it)
        bool editPanel;    // the panel is edited and posted before the zone is added
        const char *code;
        const char *expected;
    };
    const Case cases[] = {{nullptr, false, "011", "7E2"},
                          {nullptr, false, "012", "7E2"},
                          {"07B", true, "013", "07B"},
                          {"07C", false, "014", "07C"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        if (c.panel)
            step(QStringLiteral("locate CntrGrid Account %1").arg(QString::fromLatin1(c.panel)));
        if (c.editPanel) {
            step("nav CntrNav Edit");
            step("set CntrNameEdit Склад-2");
            step("nav CntrNav Post");
        }
        EXPECT_EQ(panels.text(QStringLiteral("Account")), QString::fromLatin1(c.expected));
        EXPECT_EQ(page->CntrGrid->currentIndex().row(), panels.recNo());
        step("nav ZoneNav Insert");
        step(QStringLiteral("set ZoneCodeEdit %1").arg(QString::fromLatin1(c.code)));
        step("set NameZoneEdit Коридор");
        step("nav ZoneNav Post");
        const QVariantMap p{{QStringLiteral("PCode"), QString::fromLatin1(c.code)}};
        EXPECT_EQ(
            env->station.vesk()
                ->scalar(QStringLiteral("select Account from EventList where ObjRef=7 and Event=:PCode"), p)
                .toString(),
            QString::fromLatin1(c.expected));
        EXPECT_EQ(
            env->station.vesk()
                ->scalar(QStringLiteral("select Account from LogoOf where TableName='EventList' and "
                                        "OperationCode=1 and NewRecord like '%Event=' || :PCode || '%'"),
                         p)
                .toString(),
            QString::fromLatin1(c.expected));
        // The list is still on the panel, and the zone just added is the current zone.
        EXPECT_EQ(panels.text(QStringLiteral("Account")), QString::fromLatin1(c.expected));
        EXPECT_EQ(testsupport::CurrentServer()->editing()->EventListTbl.text(QStringLiteral("Event")), QString::fromLatin1(c.code));
    }
    // A renumbering moves the panels with the object; the list starts at the first of them.
    step("locate CntrGrid Account 7E2");
    answers->press(ui::Button::Yes);
    step("nav ObjListNav Edit");
    step("set DBEdit4 17");
    step("nav ObjListNav Post");
    ASSERT_EQ(scalar("select count(*) from CentralList where ObjRef=17").toInt(), 6);
    EXPECT_EQ(panels.recNo(), 0);
    EXPECT_EQ(panels.text(QStringLiteral("Account")), QStringLiteral("07A"));
}

// After any refused post the navigators, button sets and editor groups follow the rows: a discarded
// zone leaves every list browsed and usable, a refused panel stays in edit alone.
TEST_F(EditorPage, AfterARefusedPostTheNavigatorsFollowTheRows)
{
    using Nav = ui::DbNavigator;
    step("locate ObjGrid ID 7");
    step("locate CntrGrid Account 07A");
    step("nav ZoneNav Insert");
    step("set ZoneCodeEdit 009");
    step("set TypeEventEdit Связанный ППК");
    step("set LinkAccntEdit 07A");
    step("nav ZoneNav Post");
    EXPECT_EQ(answers->texts().count(QStringLiteral("Нельзя ассоциировать на базовый идентификатор!")), 1);
    EXPECT_EQ(scalar("select count(*) from EventList where Event='009'").toInt(), 0);
    EXPECT_EQ(testsupport::CurrentServer()->editing()->EventListTbl.state(), db::State::Browse);
    for (Nav *nav : {page->ObjListNav, page->CntrNav, page->ZoneNav}) {
        SCOPED_TRACE(nav->objectName().toStdString());
        EXPECT_TRUE(nav->isEnabled());
        EXPECT_TRUE(nav->visibleButtons().contains(Nav::Insert));
        EXPECT_FALSE(nav->visibleButtons().contains(Nav::Post));
    }
    EXPECT_FALSE(page->ZoneGroup->isEnabled());
    EXPECT_FALSE(page->CentralGroup->isEnabled());
    // The page is usable at once.
    step("nav CntrNav Next");
    EXPECT_EQ(testsupport::CurrentServer()->editing()->CntrListTbl.text(QStringLiteral("Account")), QStringLiteral("07B"));
    step("nav ZoneNav Insert");
    step("set ZoneCodeEdit 009");
    step("nav ZoneNav Post");
    EXPECT_EQ(scalar("select count(*) from EventList where Event='009' and Account='07B'").toInt(), 1);
    EXPECT_TRUE(page->CntrNav->isEnabled());

    // A panel refused for its account stays in edit, alone.
    step("nav CntrNav Insert");
    answers->press(ui::Button::No);
    step("set AccntEdit 07C");
    step("set CntrTypeEdit ППК проводной");
    step("nav CntrNav Post");
    EXPECT_EQ(answers->texts().count(QStringLiteral("Дублирование номера ППК!")), 1);
    EXPECT_EQ(testsupport::CurrentServer()->editing()->CntrListTbl.state(), db::State::Insert);
    EXPECT_FALSE(page->ObjListNav->isEnabled());
    EXPECT_FALSE(page->ZoneNav->isEnabled());
    EXPECT_TRUE(page->CntrNav->visibleButtons().contains(Nav::Post));
    EXPECT_TRUE(page->CentralGroup->isEnabled());
    step("nav CntrNav Cancel");
    EXPECT_TRUE(page->ObjListNav->isEnabled());
    EXPECT_TRUE(page->ZoneNav->isEnabled());
}

// Letters typed into the object number: one box for the typed value (leaving the edit, and a later
// leaving, show no second one), the edit keeps the text while other fields are typed, and the post is
// refused with its error-log row; nothing is stored until a number is typed.
TEST_F(EditorPage, LettersInTheObjectNumberRefuseThePost)
{
    // Edits take the focus (and lose it) only in the active window.
    form->show();
    QApplication::setActiveWindow(form);
    QCoreApplication::processEvents();
    const QString before = registerRows(env->station.vesk());
    const QString refusal = QStringLiteral("\"21a\" не является числом.");
    step("nav ObjListNav Insert");
    step("set DBEdit4 21a");
    for (const char *line :
         {"set NameEdit Кафе", "set AdresEdit ул. Садовая, 9", "set District Центр", "set Service Служба"})
        step(QString::fromUtf8(line));
    EXPECT_EQ(page->DBEdit4->text(), QStringLiteral("21a"));
    EXPECT_EQ(answers->texts().count(refusal), 1);
    step("nav ObjListNav Post");
    EXPECT_EQ(answers->texts().count(refusal), 1);
    EXPECT_EQ(testsupport::CurrentServer()->editing()->ObjListTbl.state(), db::State::Insert);
    EXPECT_EQ(registerRows(env->station.vesk()), before);
    EXPECT_EQ(env->station.vesk()
                  ->scalar(QStringLiteral("select count(*) from ErrorLog where Mes=:P"), {{"P", refusal}})
                  .toInt(),
              1);
    EXPECT_TRUE(page->ObjControl->isEnabled());
    EXPECT_FALSE(page->CntrNav->isEnabled());

    // Post pressed while the edit still has the focus: the refusal of the post is the one box.
    page->DBEdit4->setFocus();
    page->DBEdit4->selectAll();
    page->DBEdit4->insert(QStringLiteral("22b"));
    const qsizetype boxes = answers->boxes().size();
    step("nav ObjListNav Post");
    ASSERT_EQ(answers->boxes().size(), boxes + 1);
    EXPECT_EQ(answers->boxes().last().text, QStringLiteral("\"22b\" не является числом."));
    EXPECT_EQ(registerRows(env->station.vesk()), before);

    step("set DBEdit4 21");
    step("nav ObjListNav Post");
    EXPECT_EQ(scalar("select Name from ObjList where ID=21").toString(), QStringLiteral("Кафе"));
    EXPECT_EQ(scalar("select count(*) from ObjList").toInt(), 3);
}

// Every refused post and every failed write shows one box and leaves one error-log row, and the
// register stays as it was.
TEST_F(EditorPage, RefusalsShowOneBoxAndLeaveTheirErrorLogRow)
{
    struct Case {
        const char *name;
        QStringList steps;
        QString text; // the box and the error-log row
    };
    const Case cases[] = {
        {"object number of another object",
         {"nav ObjListNav Edit", "set DBEdit4 0", "nav ObjListNav Post", "nav ObjListNav Cancel"},
         QStringLiteral("Дублирование номера объекта!")},
        {"object number below 0",
         {"nav ObjListNav Edit", "set DBEdit4 -3", "nav ObjListNav Post", "nav ObjListNav Cancel"},
         QStringLiteral("Недопустимый номер объекта!")},
        {"letters in the object's priority",
         {"nav ObjListNav Edit", "set ObjPrior 2x", "nav ObjListNav Post", "nav ObjListNav Cancel"},
         QStringLiteral("\"2x\" не является числом.")},
        {"object without its address",
         {"nav ObjListNav Edit", "set AdresEdit ", "nav ObjListNav Post", "nav ObjListNav Cancel"},
         QStringLiteral("Не определен адрес объекта !")},
        {"account of another panel",
         {"nav CntrNav Insert", "press No", "set AccntEdit 07B", "set CntrTypeEdit ППК проводной",
          "nav CntrNav Post", "nav CntrNav Cancel"},
         QStringLiteral("Дублирование номера ППК!")},
        {"panel without its type",
         {"nav CntrNav Insert", "set AccntEdit 7F", "nav CntrNav Post", "nav CntrNav Cancel"},
         QStringLiteral("Не определен тип централи !")},
        {"zone code already used",
         {"nav ZoneNav Insert", "set ZoneCodeEdit 001", "nav ZoneNav Post", "nav ZoneNav Cancel"},
         QStringLiteral("Такой код отчета уже применен !")},
        {"zone linked to its own panel",
         {"nav ZoneNav Insert", "set ZoneCodeEdit 010", "set TypeEventEdit Связанный ППК",
          "set LinkAccntEdit 07A", "nav ZoneNav Post"},
         QStringLiteral("Нельзя ассоциировать на базовый идентификатор!")},
    };
    const QString before = registerRows(env->station.vesk());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        step("locate ObjGrid ID 7");
        step("locate CntrGrid Account 07A");
        const qsizetype boxes = answers->boxes().size();
        for (const QString &line : c.steps) {
            if (line.startsWith(QStringLiteral("press ")))
                answers->press(ui::Button::No);
            else
                step(line);
        }
        int shown = 0;
        for (qsizetype i = boxes; i < answers->boxes().size(); ++i)
            shown += answers->boxes().at(i).text == c.text ? 1 : 0;
        EXPECT_EQ(shown, 1);
        EXPECT_EQ(env->station.vesk()
                      ->scalar(QStringLiteral("select count(*) from ErrorLog where instr(Mes, :P) > 0"),
                               {{"P", c.text}})
                      .toInt(),
                  1);
        EXPECT_EQ(registerRows(env->station.vesk()), before);
        for (db::Table *t :
             {&testsupport::CurrentServer()->editing()->ObjListTbl, &testsupport::CurrentServer()->editing()->CntrListTbl, &testsupport::CurrentServer()->editing()->EventListTbl})
            EXPECT_EQ(t->state(), db::State::Browse) << t->tableName().toStdString();
    }
}
