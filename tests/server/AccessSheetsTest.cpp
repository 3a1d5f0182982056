// The access controls of the settings pages on a running server in this process, driven as an
// operator drives them (UI script steps, boxes answered by the scripted answerer): the operator list
// of "Районы", the store passwords of "Система" and "Откл. уровень 3" of "Регистрация". A level-3
// operator is refused every way up and each refusal is journalled; an administrator's log-in grants
// it; no password is ever shown.
#include "ServerFixture.h"

#include "common/Password.h"
#include "common/SettingsStore.h"
#include "platform/db/Table.h"
#include "platform/ui/ScriptedAnswerer.h"
#include "platform/ui/TableModel.h"
#include "platform/ui/UiScript.h"
#include "server/app/Server.h"
#include "server/console/AccessSheets.h"
#include "server/console/VeskForm.h"
#include "server/data/EditDataModule.h"
#include "server/data/Globals.h"

#include <QComboBox>
#include <QLineEdit>
#include <QShortcut>
#include <QTableView>
#include <functional>

using namespace halvorne;
using testsupport::ServerEnv;

namespace
{

const QString kLevel4 = QStringLiteral("Уровень доступа 4 - администратор");

// Starts a server on a new ServerEnv with one operator at each of the levels 2, 3 and 4, and
// leaves Иванов, level 3, logged in with the settings open. Tests queue the replies in answers
// first and then run a script step, because the boxes are raised while the step runs.
class AccessSheetsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testsupport::ResetServerGlobals();
        env = std::make_unique<ServerEnv>(true);
        // The passwords go in as hashes, through bound parameters. expectNoPasswordShown relies on
        // the clear text and the stored text being different: it searches the grid for both.
        env->station.vesk()->exec(
            QStringLiteral("insert into VeskUsers (UserName, Password, AccLevel) values "
                           "('Иванов', :P3, 3), ('Петров', :P4, 4), ('Сидоров', :P2, 2)"),
            {{QStringLiteral("P3"), station::hashPassword(QStringLiteral("secret3"))},
             {QStringLiteral("P4"), station::hashPassword(QStringLiteral("secret4"))},
             {QStringLiteral("P2"), station::hashPassword(QStringLiteral("secret2"))}});
        form = testsupport::StartServerInProcess();
        ASSERT_NE(AccessSheets, nullptr);
        sheets = AccessSheets;
        // The level-3 operator opens the settings.
        answers->logIn(QStringLiteral("Иванов"), QStringLiteral("secret3"));
        step("page Control Настройки");
        ASSERT_EQ(CurrentOperator, QStringLiteral("Иванов"));
    }
    void TearDown() override
    {
        // The answerer's own failures become a test failure here, so a test need not check them
        // itself. The server is stopped before env is released, because it works on that
        // environment's database.
        EXPECT_TRUE(answers->failures().isEmpty()) << answers->failures().join("; ").toStdString();
        testsupport::StopServerInProcess(form);
        env.reset();
    }
    void step(const QString &line)
    {
        QString why;
        EXPECT_TRUE(script.runStep(line, &why)) << line.toStdString() << ": " << why.toStdString();
    }
    // Asks the database directly, not the table the sheets are editing, so a value typed into a
    // row but not posted does not count as done.
    QVariant scalar(const QString &sql, const QVariantMap &binds = {})
    {
        return env->station.vesk()->scalar(sql, binds);
    }
    QString storedPassword(const QString &name)
    {
        return scalar(QStringLiteral("select Password from VeskUsers where UserName = :N"),
                      {{QStringLiteral("N"), name}})
            .toString();
    }
    // Returns 0 for an operator who does not exist, which is why a test for level 4 can also prove
    // that Новый was not added.
    int level(const QString &name)
    {
        return scalar(QStringLiteral("select AccLevel from VeskUsers where UserName = :N"),
                      {{QStringLiteral("N"), name}})
            .toInt();
    }
    int journalSize() { return scalar(QStringLiteral("select count(*) from UserLogin")).toInt(); }
    // Rows are counted in the table's own order and the first from are skipped: with 5 rows before
    // a step, journal(5) gives what the step added. Take journalSize() just before the step, or
    // older rows get in.
    QStringList journal(int from)
    {
        QStringList rows;
        db::Table t(env->station.vesk(), QStringLiteral("UserLogin"));
        t.open();
        int i = 0;
        for (t.first(); !t.eof(); t.next(), ++i)
            if (i >= from)
                rows << t.text("UserName") + '|' + t.text("AccLevel") + '|' + t.text("Make");
        return rows;
    }
    // Everything the operator list's grid shows, cell by cell.
    QStringList gridTexts()
    {
        // Reads the model and not the painted view, so a column that the view merely hides is
        // still searched.
        QStringList texts;
        QAbstractItemModel *m = sheets->DBGrid6->model();
        for (int c = 0; c < m->columnCount(); ++c)
            texts << m->headerData(c, Qt::Horizontal).toString();
        for (int r = 0; r < m->rowCount(); ++r)
            for (int c = 0; c < m->columnCount(); ++c)
                texts << m->index(r, c).data().toString();
        return texts;
    }
    // Checks the four entry fields, then the grid's texts against the stored hashes and the clear
    // words. Call it after a step has ended, since an entry still being typed would count as
    // shown.
    void expectNoPasswordShown()
    {
        for (QLineEdit *e : {sheets->F_Pass, sheets->N_Pass, sheets->PasswordEdit, sheets->PasswordEdit1}) {
            EXPECT_EQ(e->echoMode(), QLineEdit::Password) << e->objectName().toStdString();
            EXPECT_TRUE(e->text().isEmpty()) << e->objectName().toStdString();
        }
        const QStringList shown = gridTexts();
        for (const QString &name : {QStringLiteral("Иванов"), QStringLiteral("Петров"), QStringLiteral("Сидоров")}) {
            const QString stored = storedPassword(name);
            // Eight leading characters are enough to catch a hash that is cut short in a cell. The
            // empty case has to be excluded: a deleted operator has no stored text, and contains()
            // with an empty string is true for every text.
            for (const QString &text : shown)
                EXPECT_FALSE(!stored.isEmpty() && text.contains(stored.left(8))) << text.toStdString();
        }
        // The three test passwords share the beginning secret, so one search covers them; Пароль
        // would betray a password column by its heading.
        for (const QString &text : shown)
            EXPECT_FALSE(text.contains(QStringLiteral("secret")) || text.contains(QStringLiteral("Пароль")))
                << text.toStdString();
    }

    std::unique_ptr<ServerEnv> env;
    TVeskForm *form = nullptr;
    TAccessSheets *sheets = nullptr;
    ui::ScopedScriptedAnswerer answers;
    ui::UiScript script{QStringList{}};
};

} // namespace

TEST_F(AccessSheetsTest, TheOperatorPageShowsNoPasswordColumnAndTheEntriesOpenEmpty)
{
    step("page SettingControl Районы");
    ASSERT_EQ(sheets->DBGrid6->model()->columnCount(), 2);
    EXPECT_EQ(sheets->DBGrid6->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Пользователь"));
    EXPECT_EQ(sheets->DBGrid6->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("УД"));
    EXPECT_EQ(sheets->DBGrid6->model()->rowCount(), 3);
    QStringList items;
    for (int i = 0; i < sheets->ComboPass->count(); ++i)
        items << sheets->ComboPass->itemText(i);
    EXPECT_TRUE(items.contains(QStringLiteral("Мастер-пароль")));
    // Typed but abandoned entries are gone when the page is chosen again; "Отказ" clears them.
    step("set F_Pass abc");
    step("page SettingControl Система");
    step("set PasswordEdit xyz");
    step("set PasswordEdit1 xyz");
    step("click OldPasBtn");
    step("page SettingControl Районы");
    expectNoPasswordShown();
}

TEST_F(AccessSheetsTest, ALevelThreeOperatorIsRefusedEveryWayUpThroughTheControls)
{
    // The store password is emptied first, so that done() of the case that writes it can turn true
    // only through the write.
    settings::write(form->PassTbl, QStringLiteral("UserPassword"), QVariant());
    // One way up. Each case is run twice, with a refusal and with a grant, and done() must be
    // false after the first and true after the second. The ask step is the one that raises the
    // log-in; prep runs before an answer is queued, so it must raise no box that needs one.
    struct Case {
        const char *why;
        QString action;
        QStringList prep;                    // steps that ask nothing
        std::function<void()> before;        // answers before the log-in
        QString ask;                         // the step that asks the log-in
        QStringList rest;                    // what the granted operator does then
        std::function<bool()> done;
    } cases[] = {
        {"adds a level-4 operator", QStringLiteral("Изменение списка операторов"),
         {"page SettingControl Районы"}, {}, "nav DBNavigator3 Insert",
         {"cell DBGrid6 UserName Новый", "cell DBGrid6 AccLevel 4", "nav DBNavigator3 Post"},
         [this] { return level(QStringLiteral("Новый")) == 4; }},
        {"sets another's password", QStringLiteral("Изменение списка операторов"),
         {"page SettingControl Районы", "locate DBGrid6 UserName Сидоров", "set F_Pass новый-2",
          "set N_Pass новый-2"},
         [this] { answers->press(ui::Button::Yes); }, "click SavePass", {},
         [this] { return station::checkPassword(storedPassword(QStringLiteral("Сидоров")), "новый-2"); }},
        {"deletes an operator", QStringLiteral("Изменение списка операторов"),
         {"page SettingControl Районы", "locate DBGrid6 UserName Сидоров"}, {}, "nav DBNavigator3 Delete", {},
         [this] {
             return scalar(QStringLiteral("select count(*) from VeskUsers where UserName = 'Сидоров'")).toInt() ==
                    0;
         }},
        {"writes a store password", QStringLiteral("Изменение пароля"),
         {"page SettingControl Система", "set ComboPass Пользователь", "set PasswordEdit п-1",
          "set PasswordEdit1 п-1"},
         {}, "click NewPasBtn", {},
         [this] {
             return station::checkPassword(scalar(QStringLiteral("select UserPassword from Password")).toString(),
                                           "п-1");
         }},
        {"presses \"Откл. уровень 3\"", QStringLiteral("Отключение уровня 3"), {"page SettingControl Регистрация"},
         {}, "click OffLvl3", {}, [] { return Level3Unlocked; }},
        // Last: afterwards Иванов is an administrator himself.
        {"raises its own level", QStringLiteral("Изменение списка операторов"),
         {"page SettingControl Районы", "locate DBGrid6 UserName Иванов"}, {}, "nav DBNavigator3 Edit",
         {"cell DBGrid6 AccLevel 4", "nav DBNavigator3 Post"},
         [this] { return level(QStringLiteral("Иванов")) == 4; }},
    };
    TEditDataModule *m = testsupport::CurrentServer()->editing();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // The grant of the case before left Петров as the current operator.
        CurrentOperator = QStringLiteral("Иванов");
        // Refused: a wrong administrator's password, then Cancel; journalled, nothing done.
        answers->clear();
        answers->setAutoOk(true);
        for (const QString &line : c.prep)
            step(line);
        if (c.before)
            c.before();
        // Two answers, since the box comes up again after a wrong password: the second one gives
        // up. The message between them is closed by the automatic Ok.
        answers->logIn(QStringLiteral("Петров"), QStringLiteral("угадал?")).cancelLogin();
        const int before = journalSize();
        step(c.ask);
        EXPECT_FALSE(c.done());
        QList<ui::BoxRecord> logins;
        for (const ui::BoxRecord &b : answers->boxes())
            if (b.kind == ui::BoxRecord::Kind::Login)
                logins << b;
        ASSERT_EQ(logins.size(), 2);
        EXPECT_EQ(logins.first().caption, kLevel4);
        EXPECT_EQ(logins.first().text, c.action);
        EXPECT_FALSE(logins.first().names.contains(QStringLiteral("Иванов")));
        // Exactly one row: the wrong password is journalled under the name that was chosen,
        // Петров, not under Иванов, and the cancel adds nothing.
        EXPECT_EQ(journal(before), QStringList{QStringLiteral("Петров|4|Отказ: ") + c.action});
        // A refusal must come before the table enters insert or edit, or leave it again; otherwise
        // the next prep would start on an open row.
        EXPECT_EQ(m->UsersTbl.state(), db::State::Browse);
        expectNoPasswordShown();

        // Granted by the administrator's log-in.
        answers->clear();
        answers->setAutoOk(true);
        // The preparation is repeated in full, because the refusal leaves the entry fields empty,
        // as just checked.
        for (const QString &line : c.prep)
            step(line);
        if (c.before)
            c.before();
        answers->logIn(QStringLiteral("Петров"), QStringLiteral("secret4"));
        step(c.ask);
        for (const QString &line : c.rest)
            step(line);
        EXPECT_TRUE(c.done());
        EXPECT_EQ(CurrentOperator, QStringLiteral("Петров"));
        EXPECT_EQ(m->UsersTbl.state(), db::State::Browse);
        expectNoPasswordShown();
        // Nothing is left over: the one log-in was asked for and covered the steps up to the Post
        // as well.
        EXPECT_EQ(answers->pendingAnswers(), 0);
    }
}

TEST_F(AccessSheetsTest, TheServiceKeyAsksTheAdministratorPasswordToShowAndNothingToHide)
{
    settings::write(form->PassTbl, QStringLiteral("AdminPassword"), station::hashPassword(QStringLiteral("адм")));
    QList<bool> toggles;
    QObject::connect(sheets, &TAccessSheets::serviceToggled, [&](bool shown) { toggles << shown; });
    answers->setAutoOk(true);
    answers->enter(QStringLiteral("не то"));
    emit sheets->ServiceKey->activated();
    EXPECT_FALSE(sheets->serviceShown());
    answers->enter(QStringLiteral("адм"));
    emit sheets->ServiceKey->activated();
    EXPECT_TRUE(sheets->serviceShown());
    // Hiding must open no box, so the number of boxes has to stay the same across the third press.
    const qsizetype asked = answers->boxes().size();
    emit sheets->ServiceKey->activated();
    EXPECT_FALSE(sheets->serviceShown());
    EXPECT_EQ(answers->boxes().size(), asked);
    // Three presses give two signals: the refused one emits nothing, the right password emits true
    // and hiding emits false.
    EXPECT_EQ(toggles, (QList<bool>{true, false}));
}
