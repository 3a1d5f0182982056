// The real dialogs, shown by a helper process on the offscreen platform and operated there.
#include "UiTestSupport.h"

#include "platform/ui/Dialogs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>
#include <optional>

using ui::Button;
using ui::Buttons;

namespace
{

// The helper takes its arguments as strings, so a set of buttons travels as the decimal number of
// its combined flags.
QString mask(Buttons buttons)
{
    return QString::number(buttons.toInt());
}
// The same number form for a single button, used for the default-button argument and for comparing
// with the button the helper reports.
QString one(Button b)
{
    return QString::number(static_cast<unsigned>(b));
}

// The test's own wait: processes events until `done` holds or `ms` have passed.
bool processUntil(const std::function<bool()> &done, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    // The condition is tested before the clock, so one that already holds returns true without any
    // event being processed.
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        // Without WaitForMoreEvents this returns as soon as nothing is pending, so the loop polls
        // and the deadline is checked again on each round. A slow event handler can still overrun
        // it.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

} // namespace

// Shows one Yes/No box four times: pressed by caption, by Enter and by Escape. Enter gives No
// because No is passed as the default; Escape must give No as well, since the box has no Cancel.
TEST(QtDialogs, QuestionBoxShowsItsButtonsAndReturnsThePressedOne)
{
    const Buttons yesNo = Buttons(Button::Yes) | Button::No;
    const struct {
        QString action;
        Button expected;
    } cases[] = {{"Да", Button::Yes}, {"Нет", Button::No}, {"ENTER", Button::No}, {"ESC", Button::No}};
    for (const auto &c : cases) {
        // After the kind of box come the offered buttons, the default button, the stay-on-top
        // flag, the icon number and the action to perform.
        const auto report = uitest::runDialogHelper({"message", mask(yesNo), one(Button::No), "1",
                                                     QString::number(int(ui::Icon::Question)), c.action});
        // ASSERT leaves the whole test, remaining cases included: once the helper has failed, its
        // other report values mean nothing.
        ASSERT_EQ(report.value("EXIT"), "0") << c.action.toStdString() << report.value("ERROR").toStdString();
        EXPECT_EQ(report.value("TITLE"), "Выход");
        EXPECT_EQ(report.value("TEXT"), "Завершить работу программы ?");
        // The order of the buttons depends on the platform style, so the captions are sorted and
        // only the set is compared.
        QStringList buttons = report.value("BUTTON").split('|');
        buttons.sort();
        EXPECT_EQ(buttons, QStringList({"Да", "Нет"}));
        EXPECT_EQ(report.value("DEFAULT"), "Нет"); // Enter answers No
        EXPECT_EQ(report.value("ONTOP"), "1");
        EXPECT_EQ(report.value("ICON"), "4"); // QMessageBox::Question
        EXPECT_EQ(report.value("RESULT"), one(c.expected)) << c.action.toStdString();
    }
}

TEST(QtDialogs, OkBoxAndFirstButtonAsDefault)
{
    // A default of 0 names no button, so Enter falls to the first one offered; here that is the
    // only one.
    auto report = uitest::runDialogHelper({"message", mask(Button::Ok), "0", "0", "0", "ENTER"});
    ASSERT_EQ(report.value("EXIT"), "0");
    EXPECT_EQ(report.value("BUTTON"), "ОК");
    EXPECT_EQ(report.value("ONTOP"), "0");
    EXPECT_EQ(report.value("RESULT"), one(Button::Ok));

    // With three buttons the rule shows: no default is named, yet Abort is reported as the default
    // and Enter returns it.
    const Buttons ari = Buttons(Button::Abort) | Button::Retry | Button::Ignore;
    report = uitest::runDialogHelper({"message", mask(ari), "0", "0", "0", "ENTER"});
    ASSERT_EQ(report.value("EXIT"), "0");
    EXPECT_EQ(report.value("DEFAULT"), "Прервать");
    EXPECT_EQ(report.value("RESULT"), one(Button::Abort));
    // A button other than the default still returns its own value when pressed by caption.
    report = uitest::runDialogHelper({"message", mask(ari), "0", "0", "0", "Пропустить"});
    EXPECT_EQ(report.value("RESULT"), one(Button::Ignore));
}

TEST(QtDialogs, LineBreaksOfTheProgramsTextsAreShownAsLines)
{
    // The last argument replaces the box's text and mixes three break styles. Each pair, "\n\r" or
    // "\r\n", must count as one break, so four lines come out with no blank line between them.
    const auto report = uitest::runDialogHelper(
        {"message", mask(Button::Ok), "0", "0", "0", "ENTER", "Строка 1\n\rСтрока 2\r\nСтрока 3\rСтрока 4"});
    ASSERT_EQ(report.value("EXIT"), "0");
    // The expected string holds a backslash and an "n", because a report value stays on one line
    // and shows line breaks escaped.
    EXPECT_EQ(report.value("TEXT"), "Строка 1\\nСтрока 2\\nСтрока 3\\nСтрока 4");
}

TEST(QtDialogs, InputBox)
{
    // The "1" asks for a password field, which is reported as echo mode 2; the same argument as
    // "0" below gives the normal mode 0.
    auto report = uitest::runDialogHelper({"input", "1", "OK", "Лимбор 1"});
    ASSERT_EQ(report.value("EXIT"), "0") << report.value("ERROR").toStdString();
    EXPECT_EQ(report.value("TITLE"), "Пароль");
    EXPECT_EQ(report.value("LABEL"), "Введите пароль:");
    EXPECT_EQ(report.value("VALUE"), "start");
    EXPECT_EQ(report.value("ECHO"), "2"); // QLineEdit::Password
    EXPECT_EQ(report.value("OK"), "1");
    EXPECT_EQ(report.value("RESULT"), "Лимбор 1");

    // Cancelling discards the typed "x". The result is then empty, as it would be for an accepted
    // empty entry, so only the OK value tells the two apart.
    report = uitest::runDialogHelper({"input", "0", "CANCEL", "x"});
    ASSERT_EQ(report.value("EXIT"), "0");
    EXPECT_EQ(report.value("ECHO"), "0");
    EXPECT_EQ(report.value("OK"), "0");
    EXPECT_EQ(report.value("RESULT"), "");
}

TEST(QtDialogs, LoginBoxOffersTheNamesAndReturnsTheChoice)
{
    // The "1" is the index of the name to choose, counted from 0, so "Петров" is returned although
    // "Иванов" was current when the box opened. The password contains a blank to show that it
    // arrives whole.
    auto report =
        uitest::runDialogHelper({"login", "ENTER", "1", "p@ss word", "Иванов", "Петров", "Сидоров"});
    ASSERT_EQ(report.value("EXIT"), "0") << report.value("ERROR").toStdString();
    EXPECT_EQ(report.value("TITLE"), "Уровень доступа 2 - пользователь");
    EXPECT_EQ(report.value("HINT"), "Закрытие приложения СИ");
    EXPECT_EQ(report.value("EDITABLE"), "0");
    EXPECT_EQ(report.value("CURRENT"), "Иванов"); // the first name preselected
    EXPECT_EQ(report.value("NAME"), "Иванов|Петров|Сидоров");
    EXPECT_EQ(report.value("PASSWORD_ECHO"), "2");
    EXPECT_EQ(report.value("OK"), "1");
    EXPECT_EQ(report.value("USER"), "Петров");
    EXPECT_EQ(report.value("PASSWORD"), "p@ss word");

    // The user name stays empty after a cancel, even though a name is on offer.
    report = uitest::runDialogHelper({"login", "CANCEL", "0", "", "Иванов"});
    ASSERT_EQ(report.value("EXIT"), "0");
    EXPECT_EQ(report.value("OK"), "0");
    EXPECT_EQ(report.value("USER"), "");
}

TEST(QtDialogs, ConsoleProgramGetsCancelledBoxesNotAHang)
{
    // No box is described here; the second argument makes the helper run as a console program, and
    // it reports the answers of several boxes at once.
    const auto report = uitest::runDialogHelper({}, true);
    ASSERT_EQ(report.value("EXIT"), "0");
    EXPECT_EQ(report.value("MESSAGE"), one(Button::Cancel));
    // A box with nothing but OK answers Ok, while the message box above answers Cancel.
    EXPECT_EQ(report.value("OKBOX"), one(Button::Ok));
    EXPECT_EQ(report.value("INPUT"), "");
    EXPECT_EQ(report.value("INPUT_OK"), "0");
    EXPECT_EQ(report.value("LOGIN_OK"), "0");
}

// Unlike the other tests this one runs the dialog in the test process, because it has to look at
// the box between the call and the answer.
TEST(QtDialogs, NoticeBoxLetsTheProgramRunAndAnswersFromItsEventLoop)
{
    ui::setAnswerer(nullptr); // the real dialogs, in this process
    QObject owner;
    std::optional<Button> answered;
    ui::MessageRequest request;
    request.caption = QStringLiteral("Отказ оборудования");
    request.text = QStringLiteral("Приложение \"Сервер сообщений\" не выполняется !");
    request.icon = ui::Icon::Error;
    request.topMost = true;
    ui::Dialogs::noticeBox(request, &owner, [&](Button b) { answered = b; });
    EXPECT_FALSE(answered) << "the call waited for the answer";

    // Looks the box up by caption among the visible top-level widgets, since the call hands out no
    // pointer. It returns null when there is none, which the test also uses to see that the box
    // has closed.
    auto findBox = [&]() -> QMessageBox * {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w);
                box && box->isVisible() && box->windowTitle() == request.caption)
                return box;
        return nullptr;
    };
    QMessageBox *box = findBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), request.text);
    EXPECT_FALSE(box->isModal());
    EXPECT_EQ(box->windowModality(), Qt::NonModal);
    EXPECT_TRUE(box->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    ASSERT_NE(box->button(QMessageBox::Ok), nullptr);
    EXPECT_EQ(box->button(QMessageBox::Ok)->text(), QStringLiteral("ОК"));

    // The program's timers run while the box is up.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(5);
    // Three ticks of 5 ms need a running event loop, so they show that the box does not block the
    // program's timers.
    EXPECT_TRUE(processUntil([&] { return ticks >= 3; }));
    EXPECT_FALSE(answered);

    // The answer comes from the event loop, after the box has finished.
    box->button(QMessageBox::Ok)->click();
    // click() runs its slots before it returns, so an answer still missing here proves that it is
    // delivered later, by the event loop.
    EXPECT_FALSE(answered);
    EXPECT_TRUE(processUntil([&] { return answered.has_value(); }));
    EXPECT_EQ(answered, Button::Ok);
    EXPECT_TRUE(processUntil([&] { return findBox() == nullptr; })) << "the box stays";

    // An owner gone before the answer hears nothing.
    bool late = false;
    {
        // The owner dies at the end of this block, after the click but before any event is
        // processed, so the answer is still pending when its receiver disappears.
        QObject shortLived;
        ui::Dialogs::noticeBox(request, &shortLived, [&](Button) { late = true; });
        box = findBox();
        ASSERT_NE(box, nullptr);
        box->button(QMessageBox::Ok)->click();
    }
    // The condition never holds, so this is simply 50 ms of event processing, in which a late
    // answer would have time to arrive. The false result is expected and ignored.
    processUntil([] { return false; }, 50);
    EXPECT_FALSE(late);
}
