// The person, contract and notification pages of the object editor in the real main window,
// offscreen, driven through the UI script's steps on a temporary station.
#include "ServerFixture.h"
#include "support/Poll.h"

#include "common/MasterPassword.h"
#include "platform/db/Table.h"
#include "platform/sys/Wait.h"
#include "platform/ui/ScriptedAnswerer.h"
#include "platform/ui/UiScript.h"
#include "server/app/Server.h"
#include "server/console/ObjectEditor.h"
#include "server/console/PersonsSheets.h"
#include "server/console/VeskForm.h"
#include "server/data/EditDataModule.h"
#include "server/data/Globals.h"

using namespace halvorne;
using testsupport::ServerEnv;

namespace
{

// Each test gets a fresh temporary station and a server running in this process. SetUp seeds the
// tables with SQL, starts the server, logs in and turns to the object page. The tests then act
// through script lines and check the result in up to three places: the widgets of the page, the
// datasets of the edit module, and the rows read back with SQL. Boxes and the login are answered
// by the scripted answerer, so an answer has to be queued before the step that raises its box.
class PersonsPage : public ::testing::Test
{
protected:
    // The order matters. Globals are reset before the new station is made, and the rows and the
    // master password are in place before the server starts. The page pointers are copied from
    // globals after the start. A failed ASSERT here makes googletest skip the test body but still
    // run TearDown.
    void SetUp() override
    {
        testsupport::ResetServerGlobals();
        env = std::make_unique<ServerEnv>(true);
        exec("insert into VeskUsers (UserName, Password, AccLevel) values ('Иванов', 'secret3', 3)");
        exec("insert into District (DistrictID, District, WorkRef) values (1, 'Центр', 1)");
        exec("insert into Service (ServiceID, Name, WorkRef) values (1, 'Служба', 3)");
        exec("insert into Groups (Name, Account) values ('ГМР-1', '11'), ('ГМР-2', '12')");
        // The objects have fixed parts in the tests: 7 has persons and is the source of copies, 8
        // is the empty target, 9 has no persons to copy, and 0 is the object that takes none.
        exec("insert into ObjList (ID, Name, Adres, DistrictRef, ServiceRef, Prior) values "
             "(0, 'Пульт', 'Станция', 1, 1, 0), (7, 'Аптека', 'ул. Липовая, 3', 1, 1, 2), "
             "(8, 'Склад', 'ул. Полевая, 1', 1, 1, 2), (9, 'Гараж', 'ул. Лесная, 5', 1, 1, 2)");
        // Object 7: Петренко with three phones (a mobile one with every flag set), Коваль with one.
        exec("insert into Customer (ObjRef, CustomerID, Name1, Name2, Name3, Adres, Host, Post, \"Right\", "
             "CodeU, "
             "Armed) values (7, 1, 'Иван', 'Петрович', 'Петренко', 'ул. Тихая, 1', 1, 'Директор', 'АБВ', "
             "'1234', 1), (7, 2, 'Олег', 'Ильич', 'Коваль', 'ул. Узкая, 2', 0, 'Сторож', 'А', '77', 0)");
        // A phone belongs to a person through ObjRef and UserRef, the latter holding the
        // CustomerID. The first phones differ in their flag patterns (11111, 01010, 10101 from
        // SendSMS to SendTrouble), so a copy that mixed up columns or rows would show.
        exec("insert into PhoneList (ObjRef, UserRef, Number, Type, Phone, SendSMS, SendOpen, SendClose, "
             "SendAlarm, SendTrouble, SendFire, CallVoice, e_mail, SendMSG, SendTAC, SendRAC, SendTDC, "
             "SendRDC) "
             "values (7, 1, 1, 3, '380501112233', 1, 1, 1, 1, 1, 1, 1, 'boss@example.org', 1, 1, 1, 1, 1), "
             "(7, 1, 2, 2, '0442223344', 0, 1, 0, 1, 0, 1, 0, 'home@example.org', 1, 0, 0, 0, 0), "
             "(7, 1, 3, 1, '0445556677', 1, 0, 1, 0, 1, 0, 1, null, 0, 1, 0, 1, 0), "
             "(7, 2, 1, 3, '380679998877', 1, 0, 0, 1, 0, 0, 0, null, 0, 0, 0, 0, 0)");
        ASSERT_TRUE(station::setMasterPassword(QStringLiteral("мастер-1")));
        form = testsupport::StartServerInProcess();
        page = ObjectEditorPage;
        ASSERT_NE(page, nullptr);
        sheets = PersonsSheets;
        ASSERT_NE(sheets, nullptr);
        answers->setAutoOk(true);
        answers->logIn(QStringLiteral("Иванов"), QStringLiteral("secret3"));
        step("page Control Описание объектов");
    }
    void TearDown() override
    {
        // The server works on the station's tables, so it is stopped before env, which owns the
        // station, is destroyed.
        testsupport::StopServerInProcess(form);
        env.reset();
    }
    void exec(const char *sql) { env->station.vesk()->exec(QString::fromUtf8(sql)); }
    QVariant scalar(const char *sql) { return env->station.vesk()->scalar(QString::fromUtf8(sql)); }
    int count(const char *sql) { return scalar(sql).toInt(); }
    // Runs one script line at once. A failing line is reported with its text and reason, but the
    // test goes on, since this is an EXPECT; the checks after it may then fail as a consequence.
    void step(const QString &line)
    {
        QString why;
        EXPECT_TRUE(script.runStep(line, &why)) << line.toStdString() << ": " << why.toStdString();
    }
    void step(const char *line) { step(QString::fromUtf8(line)); }
    void steps(std::initializer_list<const char *> lines)
    {
        for (const char *l : lines)
            step(l);
    }
    // The object `id` in edit, on the page "Ответственные лица".
    void openPersons(int id)
    {
        // The edit button of the list acts on the current row, so the object is located first. The
        // object stays in edit afterwards, and the test ends that itself with Post or Cancel on
        // ObjListNav.
        step(QStringLiteral("locate ObjGrid ID %1").arg(id));
        step("nav ObjListNav Edit");
        step("page ObjControl Ответственные лица");
    }
    TEditDataModule &data() { return *testsupport::CurrentServer()->editing(); }
    // Asks whether the widget would be seen if its window were shown, so the answer does not
    // depend on the window itself being on screen. A hidden parent in between, such as a panel or
    // a page not in front, still makes it false.
    bool shown(QWidget *w) { return w->isVisibleTo(w->window()); }
    // Starts a new person and opens the copy dialog.
    void openCopyDialog()
    {
        step("nav CustomNav Insert");
        EXPECT_TRUE(sheets->CopyCustom->isEnabled());
        step("click CopyCustom");
        ASSERT_NE(sheets->copyDialog(), nullptr);
        EXPECT_EQ(sheets->copyDialog()->windowTitle(),
                  QStringLiteral("Выбор объекта для копирования ответственных лиц"));
    }
    void dialogGone()
    {
        // The dialog may go away only after the click has returned, so its pointer is polled for
        // up to 5000 ms. Callers check the copied rows after this wait.
        EXPECT_TRUE(sys::waitUntil([&] { return sheets->copyDialog() == nullptr; }, 5000));
    }

    std::unique_ptr<ServerEnv> env;
    TVeskForm *form = nullptr;
    // This and the next pointer are borrowed from the running server and may be used only between
    // the end of SetUp and TearDown.
    TObjectEditorPage *page = nullptr;
    TPersonsSheets *sheets = nullptr;
    ui::ScopedScriptedAnswerer answers;
    ui::UiScript script{QStringList{}};
};

} // namespace

TEST_F(PersonsPage, CopyingAPersonWithThreePhonesCopiesOnlyTheListedFlags)
{
    // Leaves Петренко as the single person of object 7, so the counts below are exact: one person
    // and three phones per copy.
    exec("delete from PhoneList where UserRef=2");
    exec("delete from Customer where CustomerID=2");
    openPersons(8);
    openCopyDialog();
    step("set ObjIdBox 7");
    EXPECT_EQ(sheets->copyDialog()->ObjName->text(), QStringLiteral("Аптека"));
    // Typing a valid number both shows the object's name and records the object as the source,
    // before the copy is confirmed.
    EXPECT_EQ(CopySourceObjId, 7);
    step("click Button1");
    dialogGone();

    // One new person on object 8 (the blank one is gone), with its fields.
    ASSERT_EQ(count("select count(*) from Customer where ObjRef=8"), 1);
    const int person = scalar("select CustomerID from Customer where ObjRef=8").toInt();
    // The seeded persons had numbers 1 and 2. The copy must get a number of its own, and the 2
    // deleted above is not given out again.
    EXPECT_GT(person, 2);
    // Armed is 1 at the source but stays null in the copy, while the names, address, Host, Post,
    // Right and CodeU are carried over.
    EXPECT_EQ(
        count("select count(*) from Customer where ObjRef=8 and Name1='Иван' and Name2='Петрович' and "
              "Name3='Петренко' and Adres='ул. Тихая, 1' and Host=1 and Post='Директор' and \"Right\"='АБВ' "
              "and CodeU='1234' and Armed is null"),
        1);
    // Three phones of the new person, with Type, Phone and the five listed flags only.
    EXPECT_EQ(count("select count(*) from PhoneList where ObjRef=8"), 3);
    // Joins each phone into one text and the phones with '|', in the order of the number as text.
    // A null becomes '-', which tells a column never written from one written as 0. Without ifnull
    // a single null would make the whole row null, and group_concat would drop it silently.
    const QString rows =
        env->station.vesk()
            ->scalar(
                QStringLiteral(
                    "select group_concat(r, '|') from (select Type || ',' || Phone || ',' || "
                    "ifnull(SendSMS,'-') || ifnull(SendOpen,'-') || ifnull(SendClose,'-') || "
                    "ifnull(SendAlarm,'-') || ifnull(SendTrouble,'-') || ',' || ifnull(SendFire,'-') || "
                    "ifnull(CallVoice,'-') || ifnull(SendMSG,'-') || ifnull(SendTAC,'-') || "
                    "ifnull(SendRAC,'-') || ifnull(SendTDC,'-') || ifnull(SendRDC,'-') || ',' || "
                    "ifnull(e_mail,'-') || ',' || ifnull(Number,'-') as r from PhoneList where UserRef=:P "
                    "and ObjRef=8 order by Phone)"),
                {{QStringLiteral("P"), person}})
            .toString();
    // Take 0442223344: its five listed flags 0,1,0,1,0 arrive as 01010. Its SendFire and SendMSG
    // were 1 and it had an e-mail, yet these come out as '-', and so does Number.
    EXPECT_EQ(rows, QStringLiteral("2,0442223344,01010,-------,-,-|1,0445556677,10101,-------,-,-|"
                                   "3,380501112233,11111,-------,-,-"));
    // The source keeps its person and phones.
    EXPECT_EQ(count("select count(*) from Customer where ObjRef=7"), 1);
    EXPECT_EQ(count("select count(*) from PhoneList where ObjRef=7 and UserRef=1"), 3);
    // The editor is closed again; the list stands on the new person.
    EXPECT_FALSE(sheets->FIO->isEnabled());
    EXPECT_FALSE(sheets->CopyCustom->isEnabled());
    EXPECT_EQ(data().CustomerTbl.state(), db::State::Browse);
    EXPECT_EQ(data().CustomerTbl.integer(QStringLiteral("CustomerID")), person);
    EXPECT_EQ(data().UserPhoneTbl.recordCount(), 3);

    // OK without a choice copies from the object chosen last.
    openCopyDialog();
    // The dialog opens with no name shown, although CopySourceObjId still holds 7 from the first
    // copy.
    EXPECT_TRUE(sheets->copyDialog()->ObjName->text().isEmpty());
    step("click Button1");
    dialogGone();
    // The second copy adds to the first: 1 + 1 persons and 3 + 3 phones. The blank person that
    // opened the dialog is not among them.
    EXPECT_EQ(count("select count(*) from Customer where ObjRef=8"), 2);
    EXPECT_EQ(count("select count(*) from PhoneList where ObjRef=8"), 6);
    step("nav ObjListNav Post");
}

TEST_F(PersonsPage, ACopyThatFailsMidwayAddsNothing)
{
    // The second phone of the source cannot be written at the target: the whole copy goes back.
    exec("create trigger RefusePhone before insert on PhoneList when new.ObjRef = 8 and new.Phone = "
         "'0442223344' "
         "begin select raise(abort, 'телефон не записан'); end");
    openPersons(8);
    openCopyDialog();
    step("set ObjIdBox 7");
    step("click Button1");
    dialogGone();
    // The trigger refuses one phone and lets the person's own row through, so zero rows in both
    // tables means that what was already written was rolled back. The blank person is gone as
    // well.
    EXPECT_EQ(count("select count(*) from Customer where ObjRef=8"), 0);
    EXPECT_EQ(count("select count(*) from PhoneList where ObjRef=8"), 0);
    // The text given to raise() reaches the user in a box and is also recorded in ErrorLog.
    EXPECT_TRUE(answers->texts().last().contains(QStringLiteral("телефон не записан")));
    EXPECT_GE(count("select count(*) from ErrorLog where Mes like '%телефон не записан%'"), 1);
    EXPECT_EQ(data().CustomerTbl.state(), db::State::Browse);
    step("nav ObjListNav Cancel");
}

TEST_F(PersonsPage, CopyingFromAnObjectWithoutPersonsShowsItsBox)
{
    openPersons(8);
    step("nav CustomNav Insert");
    step("set RepresName3 Черновой"); // what the blank person holds goes with it
    step("click CopyCustom");
    ASSERT_NE(sheets->copyDialog(), nullptr);
    step("set ObjIdBox 9");
    EXPECT_EQ(sheets->copyDialog()->ObjName->text(), QStringLiteral("Гараж"));
    step("click Button1");
    dialogGone();
    const ui::BoxRecord &box = answers->boxes().last();
    EXPECT_EQ(box.caption, QStringLiteral("Копирование списка ответственных лиц"));
    EXPECT_EQ(box.text, QStringLiteral("Объект не содержит списка ответственных лиц."));
    EXPECT_EQ(box.icon, ui::Icon::Warning);
    EXPECT_EQ(data().CustomerTbl.state(), db::State::Browse);
    // The blank person is dropped even though there was nothing to copy, so the list of object 8
    // is empty again.
    EXPECT_TRUE(data().CustomerTbl.isEmpty());
    step("nav ObjListNav Post");
    // These are the seeded totals, two persons and four phones, so posting the object did not
    // bring the dropped person back.
    EXPECT_EQ(count("select count(*) from Customer"), 2);
    EXPECT_EQ(count("select count(*) from PhoneList"), 4);

    // A number that is not an object's, or not a number, chooses nothing; Отказ keeps the blank
    // person being typed.
    openPersons(8);
    openCopyDialog();
    // A valid 7 goes in first, so that the check below can tell that neither 55 nor the word
    // replaced or cleared it.
    step("set ObjIdBox 7");
    step("set ObjIdBox 55");
    step("set ObjIdBox семь");
    EXPECT_EQ(CopySourceObjId, 7);
    step("click Button2");
    dialogGone();
    EXPECT_EQ(data().CustomerTbl.state(), db::State::Insert);
    // The person is still being inserted after the dialog is refused, so that insert is cancelled
    // before the object's own edit.
    step("nav CustomNav Cancel");
    step("nav ObjListNav Cancel");
}

TEST_F(PersonsPage, DeletingAPersonDeletesItsPhones)
{
    openPersons(7);
    // The delete button works on the current person, so the row is chosen first.
    step("locate CustomGrid Name3 Петренко");
    // No keeps everything.
    answers->press(ui::Button::No);
    step("click DelRepresentBtn");
    EXPECT_EQ(answers->boxes().last().text, QStringLiteral("Вы действительно хотите удалить запись ?"));
    EXPECT_EQ(count("select count(*) from Customer where CustomerID=1"), 1);
    answers->press(ui::Button::Yes);
    step("click DelRepresentBtn");
    EXPECT_EQ(count("select count(*) from Customer where CustomerID=1"), 0);
    EXPECT_EQ(count("select count(*) from PhoneList where UserRef=1"), 0);
    // The other person keeps its phone; the list shows it.
    EXPECT_EQ(count("select count(*) from PhoneList where UserRef=2"), 1);
    EXPECT_EQ(data().CustomerTbl.recordCount(), 1);
    EXPECT_EQ(data().CustomerTbl.text(QStringLiteral("Name3")), QStringLiteral("Коваль"));

    // A person whose row cannot be deleted keeps its phones too (one transaction).
    exec("create trigger KeepCustomer before delete on Customer begin select raise(abort, 'лицо занято'); "
         "end");
    answers->press(ui::Button::Yes);
    step("click DelRepresentBtn");
    EXPECT_EQ(count("select count(*) from Customer where CustomerID=2"), 1);
    EXPECT_EQ(count("select count(*) from PhoneList where UserRef=2"), 1);
    EXPECT_TRUE(answers->texts().last().contains(QStringLiteral("лицо занято")));
    // With the trigger gone the same deletion can succeed, which leaves the list empty for the
    // last check.
    exec("drop trigger KeepCustomer");

    answers->press(ui::Button::Yes);
    step("click DelRepresentBtn");
    EXPECT_EQ(count("select count(*) from PhoneList where ObjRef=7"), 0);
    // An empty list: its warning, answered with its only button.
    answers->press(ui::Button::Yes).press(ui::Button::Yes);
    step("click DelRepresentBtn");
    EXPECT_EQ(answers->boxes().last().text, QStringLiteral("Список пуст !"));
    EXPECT_EQ(answers->boxes().last().buttons, ui::Buttons(ui::Button::Yes));
    step("nav ObjListNav Post");
}

TEST_F(PersonsPage, PhonesOfASavedPersonWithTheirFlags)
{
    openPersons(7);
    step("locate CustomGrid Name3 Петренко");
    EXPECT_FALSE(shown(sheets->RepresPhone));
    // The phones open from the person's editor.
    EXPECT_FALSE(sheets->RepresPhoneBtn->isEnabled());
    step("nav CustomNav Edit");
    step("click RepresPhoneBtn");
    EXPECT_TRUE(shown(sheets->RepresPhone));
    EXPECT_EQ(data().UserPhoneTbl.recordCount(), 3);
    // The flags are shown for mobile phones only.
    step("locate PhoneGrid Phone 0442223344");
    EXPECT_FALSE(shown(sheets->SMSPanel));
    step("locate PhoneGrid Phone 380501112233");
    EXPECT_TRUE(shown(sheets->SMSPanel));
    // CallVoice stays hidden even when the flags are shown, although this phone has it set to 1.
    EXPECT_FALSE(shown(sheets->CallVoice));
    step("nav RepresNav Edit");
    step("set RepresGroup Домашний");
    // The panel follows the type being edited at once, before anything is posted.
    EXPECT_FALSE(shown(sheets->SMSPanel));
    step("set RepresGroup Мобильный");
    EXPECT_TRUE(shown(sheets->SMSPanel));
    step("nav RepresNav Cancel");

    // A new mobile phone with two flags.
    steps({"nav RepresNav Insert", "set RepresPhoneEdit 380631234567", "set RepresGroup Мобильный",
           "set SendAlarm 1", "set SendSMS 1", "set DBEdit35 guard@example.org", "nav RepresNav Post"});
    // ObjRef and UserRef were not typed: they must come from the open object and person. SendFire
    // was left alone and may be null or 0, hence ifnull.
    EXPECT_EQ(
        count("select count(*) from PhoneList where ObjRef=7 and UserRef=1 and Phone='380631234567' and "
              "Type=3 and SendAlarm=1 and SendSMS=1 and e_mail='guard@example.org' and "
              "ifnull(SendFire,0)=0"),
        1);
    // Deleting a phone asks first.
    step("locate PhoneGrid Phone 0445556677");
    answers->press(ui::Button::Yes);
    step("click RepresPhoneDelBtn");
    EXPECT_EQ(count("select count(*) from PhoneList where Phone='0445556677'"), 0);
    // Three seeded phones, plus the new mobile one, minus the one just deleted.
    EXPECT_EQ(count("select count(*) from PhoneList where UserRef=1"), 3);
    // A phone typed when the panel is left is kept.
    steps({"nav RepresNav Insert", "set RepresPhoneEdit 0441000000", "set RepresGroup Рабочий"});
    // Leaving the panel posts the phone still being inserted instead of discarding it, and Рабочий
    // is stored as Type 1.
    step("click RepresNoBtn");
    EXPECT_FALSE(shown(sheets->RepresPhone));
    EXPECT_EQ(count("select count(*) from PhoneList where UserRef=1 and Phone='0441000000' and Type=1"), 1);
    step("nav CustomNav Post");

    // A person not saved yet has no phones to open.
    step("nav CustomNav Insert");
    step("click RepresPhoneBtn");
    EXPECT_EQ(answers->boxes().last().text, QStringLiteral("Выполните \"Сохранение\" для новой записи !"));
    EXPECT_FALSE(shown(sheets->RepresPhone));
    steps({"set RepresName3 Сидоренко", "set RepresName1 Анна", "nav CustomNav Post"});
    // Host was not touched in the form, yet it is stored as 0 and not as null.
    EXPECT_EQ(count("select count(*) from Customer where ObjRef=7 and Name3='Сидоренко' and Host=0"), 1);
    EXPECT_FALSE(sheets->FIO->isEnabled());
    step("nav ObjListNav Post");
}

TEST_F(PersonsPage, ObjectZeroTakesNoPersons)
{
    step("locate ObjGrid ID 0");
    // The object's row goes into edit again after the page's post: the password once more.
    answers->enter(QStringLiteral("мастер-1")).enter(QStringLiteral("мастер-1"));
    step("nav ObjListNav Edit");
    step("page ObjControl Ответственные лица");
    ASSERT_EQ(data().ObjListTbl.state(), db::State::Edit);
    step("nav CustomNav Insert");
    // Object 0 gets the message meant for an object that has not been saved yet, and the insert is
    // refused before the person dataset leaves Browse.
    EXPECT_EQ(answers->boxes().last().text,
              QStringLiteral("Выполните \"Сохранение\" для созданного объекта !"));
    EXPECT_EQ(data().CustomerTbl.state(), db::State::Browse);
    EXPECT_FALSE(sheets->FIO->isEnabled());
    EXPECT_FALSE(sheets->CopyCustom->isEnabled());
    step("nav ObjListNav Post");
    // Null is counted too, so a person written without any object would also be caught.
    EXPECT_EQ(count("select count(*) from Customer where ObjRef=0 or ObjRef is null"), 0);
}

TEST_F(PersonsPage, ContractAndNotificationPagesWriteTheirRows)
{
    openPersons(7);
    step("page ObjControl Договор");
    EXPECT_EQ(sheets->TearyObjRef->text(), QStringLiteral("7"));
    // No contract row was seeded for object 7, so posting has to create it. The date is typed as
    // day.month.year and stored in ISO form: 01.03.2024 becomes 2024-03-01.
    steps({"set TearyNumber 15/2024", "set TearyClient ООО Аптека", "set TearyDateInclude 01.03.2024",
           "set TearyBank Банк Восток", "set TearyMFO 300001", "set TearyFixFee 1"});
    step("page ObjControl Оповещение");
    // The doubled backslash puts the two characters \n into the script line, and the step turns
    // them into a real line break, as the stored Comment shows below.
    steps({"set RecMNBox ГМР-2", "set ObjArealEdit 04-117", "set ServiceBox 1",
           "set CommentMemo Вход со двора\\nКлюч у сторожа"});
    // One Post of the object writes the fields of both pages, which end up in three tables: Teary,
    // ObjList and NotifiTrouble.
    step("nav ObjListNav Post");
    EXPECT_EQ(count("select count(*) from Teary where ObjRef=7 and Number='15/2024' and Client='ООО Аптека' "
                    "and DateInclude='2024-03-01' and Bank='Банк Восток' and MFO='300001' and FixFee=1"),
              1);
    EXPECT_EQ(count("select count(*) from ObjList where ID=7 and RecMN='ГМР-2' and ObjAreal='04-117'"), 1);
    EXPECT_EQ(scalar("select Comment from ObjList where ID=7").toString(),
              QStringLiteral("Вход со двора\nКлюч у сторожа"));
    EXPECT_EQ(count("select count(*) from NotifiTrouble where ObjRef=7 and Service=1"), 1);
    // Outside edit the pages only show.
    EXPECT_FALSE(page->ObjControl->isEnabled());
}
