// The real dialogs, shown by a helper process on the offscreen platform and operated there.
#include "UiTestSupport.h"

#include "platform/ui/Dialogs.h"

#include <gtest/gtest.h>

using ui::Button;
using ui::Buttons;

namespace
{

QString mask(Buttons buttons)
{
    return QString::number(buttons.toInt());
}
QString one(Button b)
{
    return QString::number(static_cast<unsigned>(b));
}

} // namespace

TEST(QtDialogs, QuestionBoxShowsItsButtonsAndReturnsThePressedOne)
{
    const Buttons yesNo = Buttons(Button::Yes) | Button::No;
    const struct {
        QString action;
        Button expected;
    } cases[] = {{"Да", Button::Yes}, {"Нет", Button::No}, {"ENTER", Button::No}, {"ESC", Button::No}};
    for (const auto &c : cases) {
        const auto report = uitest::runDialogHelper({"message", mask(yesNo), one(Button::No), "1",
                                                     QString::number(int(ui::Icon::Question)), c.action});
        ASSERT_EQ(report.value("EXIT"), "0") << c.action.toStdString() << report.value("ERROR").toStdString();
        EXPECT_EQ(report.value("TITLE"), "Выход");
        EXPECT_EQ(report.value("TEXT"), "Завершить работу программы ?");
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
    auto report = uitest::runDialogHelper({"message", mask(Button::Ok), "0", "0", "0", "ENTER"});
    ASSERT_EQ(report.value("EXIT"), "0");
    EXPECT_EQ(report.value("BUTTON"), "ОК");
    EXPECT_EQ(report.value("ONTOP"), "0");
    EXPECT_EQ(report.value("RESULT"), one(Button::Ok));

    const Buttons ari = Buttons(Button::Abort) | Button::Retry | Button::Ignore;
    report = uitest::runDialogHelper({"message", mask(ari), "0", "0", "0", "ENTER"});
    ASSERT_EQ(report.value("EXIT"), "0");
    EXPECT_EQ(report.value("DEFAULT"), "Прервать");
    EXPECT_EQ(report.value("RESULT"), one(Button::Abort));
    report = uitest::runDialogHelper({"message", mask(ari), "0", "0", "0", "Пропустить"});
    EXPECT_EQ(report.value("RESULT"), one(Button::Ignore));
}

TEST(QtDialogs, LineBreaksOfTheProgramsTextsAreShownAsLines)
{
    const auto report = uitest::runDialogHelper(
        {"message", mask(Button::Ok), "0", "0", "0", "ENTER", "Строка 1\n\rСтрока 2\r\nСтрока 3\rСтрока 4"});
    ASSERT_EQ(report.value("EXIT"), "0");
    EXPECT_EQ(report.value("TEXT"), "Строка 1\\nСтрока 2\\nСтрока 3\\nСтрока 4");
}

TEST(QtDialogs, InputBox)
{
    auto report = uitest::runDialogHelper({"input", "1", "OK", "Лимбор 1"});
    ASSERT_EQ(report.value("EXIT"), "0") << report.value("ERROR").toStdString();
    EXPECT_EQ(report.value("TITLE"), "Пароль");
    EXPECT_EQ(report.value("LABEL"), "Введите пароль:");
    EXPECT_EQ(report.value("VALUE"), "start");
    EXPECT_EQ(report.value("ECHO"), "2"); // QLineEdit::Password
    EXPECT_EQ(report.value("OK"), "1");
    EXPECT_EQ(report.value("RESULT"), "Лимбор 1");

    report = uitest::runDialogHelper({"input", "0", "CANCEL", "x"});
    ASSERT_EQ(report.value("EXIT"), "0");
    EXPECT_EQ(report.value("ECHO"), "0");
    EXPECT_EQ(report.value("OK"), "0");
    EXPECT_EQ(report.value("RESULT"), "");
}

TEST(QtDialogs, LoginBoxOffersTheNamesAndReturnsTheChoice)
{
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

    report = uitest::runDialogHelper({"login", "CANCEL", "0", "", "Иванов"});
    ASSERT_EQ(report.value("EXIT"), "0");
    EXPECT_EQ(report.value("OK"), "0");
    EXPECT_EQ(report.value("USER"), "");
}

TEST(QtDialogs, ConsoleProgramGetsCancelledBoxesNotAHang)
{
    const auto report = uitest::runDialogHelper({}, true);
    ASSERT_EQ(report.value("EXIT"), "0");
    EXPECT_EQ(report.value("MESSAGE"), one(Button::Cancel));
    EXPECT_EQ(report.value("OKBOX"), one(Button::Ok));
    EXPECT_EQ(report.value("INPUT"), "");
    EXPECT_EQ(report.value("INPUT_OK"), "0");
    EXPECT_EQ(report.value("LOGIN_OK"), "0");
}
