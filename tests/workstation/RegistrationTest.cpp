// The operator registration and the level log-ins of the workstation: both dialogs, their lists,
// the password check against the stored hash, the operator journal, the keyboard layout.
#include "WsFixture.h"

#include "common/Operators.h"
#include "common/Password.h"
#include "platform/db/Database.h"
#include "platform/sys/Clock.h"
#include "platform/sys/KeyboardLayouts.h"
#include "platform/ui/ScriptedAnswerer.h"
#include "platform/ui/Sound.h"
#include "workstation/data/Globals.h"
#include "workstation/data/OperatorLogin.h"
#include "workstation/data/Registration.h"
#include "workstation/data/Settings.h"
#include "workstation/data/WorkStDataModule.h"
#include "workstation/ui/AForm.h"
#include "workstation/ui/RegUserForms.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <gtest/gtest.h>
#include <optional>

using namespace ws;
using wstest::InProcessWorkstation;
using wstest::WsEnv;

namespace
{

// Shared ground of the tests below. Each test fills the station's database and the dialog script
// first and calls start() when the workstation is wanted; from then on, the dialogs are driven by
// hand or by answers queued in boxes.
class Registration : public ::testing::Test
{
protected:
    void SetUp() override
    {
        wstest::quietSettings(env);
        ui::setSound(std::make_unique<ui::SilentSound>());
        wstest::insertServerRow(env.station, sys::Clock::now());
        // Has to run before the first addOperator, because the password is hashed there.
        station::setPasswordIterations(1000); // quick hashes for a sanitizer build
    }
    void TearDown() override
    {
        // The workstation goes first, while the sound, clock, settings and globals it was running
        // with are still in place.
        ws_.reset();
        ui::setSound(nullptr);
        // The clock is process-wide: without this, a time faked in one test would carry over into
        // the next.
        sys::Clock::clearFake();
        resetSettings();
        ResetGlobals();
    }
    // Stores the password through the same helper as the program, so the row holds a hash. Use
    // addRawOperator for a row that must not hold one.
    void addOperator(const char *name, int level, const char *password)
    {
        station::addOperator(*env.station.vesk(), QString::fromUtf8(name), level,
                             QString::fromUtf8(password));
    }
    // An operator row as an old station or a hand edit left it: the stored text as it stands.
    void addRawOperator(const char *name, int level, const char *stored)
    {
        // Plain SQL goes round station::addOperator, so nothing hashes the text on its way in.
        exec(QStringLiteral("insert into VeskUsers (UserName, Password, AccLevel) values (:PN, :PP, :PL)"),
             {{"PN", QString::fromUtf8(name)}, {"PP", QString::fromUtf8(stored)}, {"PL", level}});
    }
    // Builds the workstation on whatever the station holds by now, then makes the second of two
    // layouts current. A dialog that switches to layout 0 and back to 1 can thus be told from one
    // that leaves the layout alone.
    void start()
    {
        ws_.emplace(env.station, false, true);
        form()->KeyboardLayouts->setLayouts({QStringLiteral("en"), QStringLiteral("ru")});
        form()->KeyboardLayouts->activate(1);
    }
    // Valid only after start(): until then ws_ is empty and must not be dereferenced.
    TA_Form *form() { return ws_->form; }
    QVariant sql(const QString &s, const QVariantMap &p = {}) { return env.station.vesk()->scalar(s, p); }
    void exec(const QString &s, const QVariantMap &p = {}) { env.station.vesk()->exec(s, p); }
    // Every text a box, the dialog log or the error log got.
    QString everythingShown()
    {
        QStringList all;
        for (const ui::BoxRecord &b : boxes->boxes())
            all << b.caption << b.text << b.answerText << b.names;
        all << boxes->failures();
        db::Query q(env.station.vesk(), QStringLiteral("select Mes from ErrorLogWS"));
        q.open();
        for (q.first(); !q.eof(); q.next())
            all << q.text(QStringLiteral("Mes"));
        // The operator journal is collected too, so a password written there by mistake is found
        // by the same search.
        db::Query u(env.station.vesk(), QStringLiteral("select UserName, Make from UserLogin"));
        u.open();
        for (u.first(); !u.eof(); u.next())
            all << u.text(QStringLiteral("UserName")) << u.text(QStringLiteral("Make"));
        // The line break between entries keeps a search from matching across the end of one text
        // and the start of the next.
        return all.join(QLatin1Char('\n'));
    }

    // Members are destroyed in reverse order, so the workstation in ws_ never outlives the station
    // and the answerer it works with.
    WsEnv env;
    ui::ScopedScriptedAnswerer boxes;
    std::optional<InProcessWorkstation> ws_;
};

} // namespace

// The four kinds of operator row against both dialogs, each typed through the dialog's own controls.
TEST_F(Registration, BothDialogsAcceptOnlyTheRightPasswordOfAHashedOperator)
{
    addOperator("Иванов", 2, "верный-1");
    addRawOperator("Пустой", 4, "");
    addRawOperator("Старый", 4, "old");
    start();
    // The refusal box after a wrong password has no scripted answer of its own; this setting
    // answers it.
    boxes->setAutoOk(true);
    struct Case {
        const char *name;
        const char *typed;
        bool accepted;
        bool loggedNotAHash;
    } cases[] = {
        {"Иванов", "верный-1", true, false},
        {"Иванов", "неверный", false, false},
        {"Иванов", "", false, false},
        {"Пустой", "", false, false},
        {"Пустой", "что-то", false, false},
        {"Старый", "old", false, true}, // clear text left by an old station: never compared
    };
    // Six cases against two dialogs make twelve passes. Each pass starts with an empty script,
    // journal and error log, so the expected row counts are exactly 0 or 1.
    for (const bool adm : {false, true}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(adm ? "TAdmRegUserForm " : "TRegUserForm ") + c.name + " / " + c.typed);
            boxes->clear();
            exec("delete from UserLogin");
            exec("delete from ErrorLogWS");
            // An accepted case leaves its name in this global. Resetting it lets a refused case
            // prove that the operator was not changed.
            CurrentOperator = QString::fromUtf8(NotRegistered);
            TRegDialog *dialog;
            bool ok;
            if (adm) {
                // The level log-in returns only when its dialog is finished. After a refusal it
                // asks the script again, and the queued cancel ends it; after an accepted log-in
                // the cancel is left over and the next clear() drops it.
                boxes->logIn(QString::fromUtf8(c.name), QString::fromUtf8(c.typed)).cancelLogin();
                ok = AdmRegUserLogin(QStringLiteral("Настройка АРМ"), 1, QStringLiteral("Настройка АРМ"));
                dialog = form()->AdmRegUserForm;
            } else {
                TRegUserForm *reg = form()->RegUserForm;
                // The handlers are called in the order of a user's steps: fill the list, choose a
                // name, type, confirm. FormShow alone does not ask the script, unlike Open.
                reg->FormShow();
                reg->UsersListBox->setCurrentIndex(reg->UsersListBox->findText(QString::fromUtf8(c.name)));
                reg->UsersListBoxChange();
                reg->Password->setText(QString::fromUtf8(c.typed));
                ok = reg->PasInBtnClick();
                dialog = reg;
            }
            EXPECT_EQ(ok, c.accepted);
            EXPECT_EQ(CurrentOperator,
                      c.accepted ? QString::fromUtf8(c.name) : QString::fromUtf8(NotRegistered));
            EXPECT_EQ(sql("select count(*) from UserLogin").toInt(), c.accepted ? 1 : 0)
                << "nothing is written";
            EXPECT_EQ(boxes->texts().contains(QString::fromUtf8(PasswordRefused)), !c.accepted);
            if (!c.accepted) {
                // The refusal names the purpose of a level log-in, the registration otherwise.
                const QString caption =
                    adm ? QStringLiteral("Настройка АРМ") : QStringLiteral("Регистрация оператора");
                EXPECT_TRUE(boxes->captions().contains(caption));
            }
            // The pattern needs the operator's name followed by the word for hash, so just the
            // clear-text row may produce a match. The empty stored password is refused without
            // such an entry.
            EXPECT_EQ(sql("select count(*) from ErrorLogWS where Mes like '%Старый%хеш%'").toInt(),
                      c.loggedNotAHash ? 1 : 0);
            // Holds after a success as well as after a refusal.
            EXPECT_TRUE(dialog->Password->text().isEmpty()) << "the password edit is emptied";
            // Every string contains the empty one, so the search would always fail for the cases
            // with nothing typed.
            if (*c.typed) {
                EXPECT_FALSE(everythingShown().contains(QString::fromUtf8(c.typed)))
                    << "a password reached a box, a log or the journal";
            }
        }
    }
    // The journal rows of the two dialogs.
    exec("delete from UserLogin");
    // No name is chosen here: FormShow preselects the first of the sorted list, which is the
    // operator this password belongs to.
    form()->RegUserForm->FormShow();
    form()->RegUserForm->Password->setText(QStringLiteral("верный-1"));
    ASSERT_TRUE(form()->RegUserForm->PasInBtnClick()) << "the first name of the list, not chosen";
    boxes->logIn(QStringLiteral("Иванов"), QStringLiteral("верный-1"));
    ASSERT_TRUE(OperatorLogin(QStringLiteral("Уровень доступа 2 - пользователь"), 1,
                              QStringLiteral("Закрытие приложения АРМ")))
        << "the earlier log-in goes through the same dialog";
    // Ordering by rowid gives the rows in the order they were written: the registration, then the
    // level log-in.
    db::Query rows(env.station.vesk(),
                   QStringLiteral("select UserName, AccLevel, Make from UserLogin order by rowid"));
    rows.open();
    ASSERT_EQ(rows.recordCount(), 2);
    EXPECT_EQ(rows.text("UserName"), QStringLiteral("Иванов"));
    EXPECT_EQ(rows.integer("AccLevel"), 2);
    EXPECT_EQ(rows.text("Make"), QStringLiteral("Регистрация"));
    rows.next();
    // A level log-in journals the level that was asked for, here 1, and not the operator's own
    // level 2.
    EXPECT_EQ(rows.integer("AccLevel"), 1);
    EXPECT_EQ(rows.text("Make"), QStringLiteral("Закрытие приложения АРМ"));
    EXPECT_TRUE(boxes->failures().isEmpty()) << boxes->failures().join('\n').toStdString();
}

TEST_F(Registration, ListsAreSortedFilteredByLevelAndDropDownAtMostTenLines)
{
    // The names are picked to break a plain code point sort: it would put "Ёлкин" first, since Ё
    // lies before А in Unicode, and the lower-case "абрамов" last. Twelve names also exceed the
    // ten-line limit of the drop-down.
    const char *names[] = {"Юрьев",    "абрамов", "Борисов", "Ёлкин",  "Васильев", "Григорьев",
                           "Дмитриев", "Егоров",  "Жуков",   "Зайцев", "Ильин",    "Кузнецов"};
    int level = 1;
    for (const char *n : names) {
        addOperator(n, level, "пароль");
        // Levels run 1, 2, 3, 4 and start again, so twelve names give three operators per level
        // and six of level 3 or higher.
        level = level % 4 + 1;
    }
    start();
    TRegUserForm *reg = form()->RegUserForm;
    reg->FormShow();
    const QStringList all = reg->names();
    ASSERT_EQ(all.size(), 12);
    EXPECT_EQ(all.first(), QStringLiteral("абрамов")) << "letter case ignored";
    EXPECT_EQ(all.last(), QStringLiteral("Юрьев"));
    // Ё sorts directly after Е, as a separate letter would in the alphabet.
    EXPECT_EQ(all.indexOf(QStringLiteral("Егоров")) + 1, all.indexOf(QStringLiteral("Ёлкин")));
    EXPECT_EQ(reg->dropDownCount(), 10);
    EXPECT_EQ(reg->UsersListBox->currentIndex(), 0) << "the first name shown";
    // The level log-in at 3 (the observation's LvlTO): only levels 3 and 4.
    boxes->cancelLogin();
    EXPECT_FALSE(AdmRegUserLogin(QStringLiteral("Перевод объекта в наблюдение"), 3,
                                 QStringLiteral("Перевод объекта в наблюдение")));
    ASSERT_EQ(boxes->boxes().size(), 1);
    // The box record keeps the names the dialog offered, so the filter can be checked although the
    // log-in was cancelled.
    const QStringList offered = boxes->boxes()[0].names;
    EXPECT_EQ(offered.size(), 6);
    for (const QString &n : offered)
        EXPECT_GE(sql("select AccLevel from VeskUsers where UserName = :P", {{"P", n}}).toInt(), 3)
            << n.toStdString();
    // Below the limit the drop-down is as long as the list: 6 names give 6 lines, while 12 gave 10
    // above.
    EXPECT_EQ(form()->AdmRegUserForm->dropDownCount(), 6);
    EXPECT_EQ(boxes->boxes()[0].caption, QStringLiteral("Перевод объекта в наблюдение"));
    // A level-1 name is not offered at level 3, and a script cannot choose it either.
    boxes->clear();
    // The first name in the array got level 1. Its password is right, so the level filter alone
    // makes this log-in fail.
    boxes->logIn(QStringLiteral("Юрьев"), QStringLiteral("пароль"));
    EXPECT_FALSE(AdmRegUserLogin(QString(), 3, QStringLiteral("Перевод объекта в наблюдение")));
    // Covers both attempts of this test, the cancelled one and the one with a name not offered.
    EXPECT_EQ(sql("select count(*) from UserLogin").toInt(), 0);
}

TEST_F(Registration, WithoutOperatorsTheDialogsOpenEmptyAndRefuseEveryLogIn)
{
    addOperator("Иванов", 2, "пароль");
    start();
    boxes->setAutoOk(true);
    // None of the level asked.
    boxes->logIn(QStringLiteral("Иванов"), QStringLiteral("пароль"));
    // The only operator has level 2 and level 4 is asked, so the right password does not help.
    EXPECT_FALSE(AdmRegUserLogin(QString(), 4, QStringLiteral("Настройка АРМ")));
    EXPECT_TRUE(boxes->boxes().value(0).names.isEmpty());
    // No operator at all.
    exec("delete from VeskUsers");
    // The form has existed since start(), before the rows were deleted; the empty list below shows
    // that names are read again when the dialog opens.
    TRegUserForm *reg = form()->RegUserForm;
    boxes->clear();
    boxes->logIn(QStringLiteral("Иванов"), QStringLiteral("пароль"));
    reg->Open();
    EXPECT_TRUE(reg->isVisible()) << "the dialog opens all the same";
    EXPECT_TRUE(reg->names().isEmpty());
    // In Qt an index of -1 means that nothing is selected.
    EXPECT_EQ(reg->UsersListBox->currentIndex(), -1);
    // The scripted log-in has already failed inside Open; this repeats the attempt by hand with no
    // name to choose.
    reg->Password->setText(QStringLiteral("пароль"));
    EXPECT_FALSE(reg->PasInBtnClick());
    EXPECT_TRUE(boxes->texts().contains(QString::fromUtf8(PasswordRefused)));
    EXPECT_FALSE(reg->registered());
    EXPECT_EQ(sql("select count(*) from UserLogin").toInt(), 0);
    EXPECT_EQ(CurrentOperator, QString::fromUtf8(NotRegistered));
}

TEST_F(Registration, TheRegistrationStaysUntilAnOperatorIsRegisteredAndRestoresTheLayout)
{
    addOperator("Иванов", 2, "пароль");
    addOperator("Петров", 3, "другой");
    start();
    boxes->setAutoOk(true);
    TRegUserForm *reg = form()->RegUserForm;
    EXPECT_EQ(form()->FolderBar->panelText(3), QString::fromUtf8(NotRegistered));
    // A script that cancels: the dialog stays open and is not asked again.
    boxes->cancelLogin().logIn(QStringLiteral("Иванов"), QStringLiteral("пароль"));
    form()->RegBtnClick();
    EXPECT_TRUE(reg->isVisible());
    // The cancel was used up and the log-in behind it is still queued. Had the dialog asked again,
    // it would have registered the operator and closed.
    EXPECT_EQ(boxes->pendingAnswers(), 1) << "asked once";
    EXPECT_EQ(form()->KeyboardLayouts->current(), 0) << "the first layout while the dialog is up";
    reg->PasCancelBtnClick();
    EXPECT_TRUE(reg->isVisible()) << "\"Отказ\" before the first registration";
    // A wrong password of the same user, then the right one (the dialog asks the script again).
    boxes->clear();
    // The wrong password is the valid one of the other operator, so the check must be tied to the
    // chosen name.
    boxes->logIn(QStringLiteral("Петров"), QStringLiteral("пароль"))
        .logIn(QStringLiteral("Петров"), QStringLiteral("другой"));
    // Set before the click because the panel shows the time of the registration; the one-digit
    // hour, minute and second values show the padding to 07:05:09.
    sys::Clock::setFake(QDateTime(QDate(2026, 12, 18), QTime(7, 5, 9)));
    form()->RegBtnClick();
    EXPECT_FALSE(reg->isVisible());
    EXPECT_EQ(boxes->texts().count(QString::fromUtf8(PasswordRefused)), 1);
    EXPECT_EQ(CurrentOperator, QStringLiteral("Петров"));
    EXPECT_EQ(form()->FolderBar->panelText(3), QStringLiteral("Петров  18.12.2026 07:05:09"));
    // The second click came while the dialog was still up, yet what returns is layout 1 from
    // start(), not the 0 set for the dialog.
    EXPECT_EQ(form()->KeyboardLayouts->current(), 1) << "the remembered layout is back";
    // The registration journals level 2 although this operator has level 3: the column does not
    // hold the operator's own level.
    EXPECT_EQ(sql("select count(*) from UserLogin where UserName = 'Петров' and Make = 'Регистрация' and "
                  "AccLevel = 2")
                  .toInt(),
              1);
    // Once registered, "Отказ" closes, and a level log-in changes the operator but not panel 3.
    boxes->clear();
    // A scripted cancel leaves the dialog open even after a registration; it is the button handler
    // below that closes it.
    boxes->cancelLogin();
    form()->RegBtnClick();
    EXPECT_TRUE(reg->isVisible());
    reg->PasCancelBtnClick();
    EXPECT_FALSE(reg->isVisible());
    EXPECT_EQ(form()->KeyboardLayouts->current(), 1);
    boxes->logIn(QStringLiteral("Иванов"), QStringLiteral("пароль"));
    // Put in place again so that the check after the level log-in starts from a known layout.
    form()->KeyboardLayouts->activate(1);
    EXPECT_TRUE(AdmRegUserLogin(QStringLiteral("Уровень доступа 2 - пользователь"), 1,
                                QStringLiteral("Закрытие приложения АРМ")));
    EXPECT_EQ(CurrentOperator, QStringLiteral("Иванов"));
    // Still the name and time of the registration, although CurrentOperator has just changed.
    EXPECT_EQ(form()->FolderBar->panelText(3), QStringLiteral("Петров  18.12.2026 07:05:09"));
    EXPECT_EQ(form()->KeyboardLayouts->current(), 1);
    EXPECT_TRUE(boxes->failures().isEmpty()) << boxes->failures().join('\n').toStdString();
}

TEST_F(Registration, EnterInThePasswordActsAsInput)
{
    addOperator("Иванов", 2, "пароль");
    start();
    TRegUserForm *reg = form()->RegUserForm;
    reg->FormShow();
    // Shown explicitly, since FormShow was called directly; otherwise the later check that the
    // dialog has closed would prove nothing.
    reg->show();
    reg->Password->setText(QStringLiteral("пароль"));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    // sendEvent delivers the key before it returns, so the result can be checked at once and the
    // event may live on the stack.
    QCoreApplication::sendEvent(reg->Password, &enter);
    EXPECT_TRUE(reg->registered());
    EXPECT_FALSE(reg->isVisible());
    EXPECT_EQ(reg->Password->echoMode(), QLineEdit::Password);
}
