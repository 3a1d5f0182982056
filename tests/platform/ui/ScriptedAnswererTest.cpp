#include "platform/ui/ScriptedAnswerer.h"

#include <gtest/gtest.h>

using ui::Button;
using ui::Buttons;
using ui::Dialogs;
using ui::Icon;

// The calls must come in the order in which the answers were queued: message, input, login,
// message.
TEST(ScriptedAnswerer, RecordsEveryBoxAndAnswersInOrder)
{
    ui::ScopedScriptedAnswerer answers;
    // Each call returns the answerer itself, so a whole session can be written as one chain.
    answers->press(Button::Yes).enter("12345").logIn("Иванов", "secret").press(Button::No);

    EXPECT_EQ(Dialogs::messageBox("Выход", "Завершить работу программы ?", Buttons(Button::Yes) | Button::No,
                                  Icon::Question, true, Button::No),
              Button::Yes);
    // Starts as false, so the later check proves that the box set it.
    bool ok = false;
    EXPECT_EQ(Dialogs::inputBox("Администратор", "Введите пароль:", "", &ok, ui::Echo::Password), "12345");
    EXPECT_TRUE(ok);
    const ui::LoginResult login =
        Dialogs::loginBox("Уровень доступа 2 - пользователь", "Закрытие приложения СИ", {"Иванов", "Петров"});
    EXPECT_TRUE(login.ok);
    EXPECT_EQ(login.userName, "Иванов");
    EXPECT_EQ(login.password, "secret");
    EXPECT_EQ(Dialogs::messageBox("Завершение программы", "Создать резервную копию?",
                                  Buttons(Button::Yes) | Button::No, Icon::Question, true),
              Button::No);

    // Both checks are needed: no failures means that no box lacked an answer, and zero pending
    // means that no answer was left without a box.
    EXPECT_TRUE(answers->failures().isEmpty()) << answers->failures().join('\n').toStdString();
    EXPECT_EQ(answers->pendingAnswers(), 0);
    ASSERT_EQ(answers->boxes().size(), 4);
    EXPECT_EQ(answers->captions(), QStringList({"Выход", "Администратор", "Уровень доступа 2 - пользователь",
                                                "Завершение программы"}));
    // The reference points into the answerer's records, so it is used only while no further box is
    // shown.
    const ui::BoxRecord &first = answers->boxes().at(0);
    EXPECT_EQ(first.kind, ui::BoxRecord::Kind::Message);
    EXPECT_EQ(first.text, "Завершить работу программы ?");
    EXPECT_EQ(first.buttons, Buttons(Button::Yes) | Button::No);
    EXPECT_EQ(first.icon, Icon::Question);
    EXPECT_TRUE(first.topMost);
    EXPECT_EQ(first.defaultButton, Button::No);
    EXPECT_EQ(first.pressed, Button::Yes);
    EXPECT_EQ(answers->boxes().at(1).echo, ui::Echo::Password);
    EXPECT_EQ(answers->boxes().at(1).answerText, "12345");
    // For a login box the record's text is the hint, not the caption.
    EXPECT_EQ(answers->boxes().at(2).text, "Закрытие приложения СИ");
    EXPECT_EQ(answers->boxes().at(2).names, QStringList({"Иванов", "Петров"}));
}

// Without a script the most cautious offered button is pressed: Cancel if present, otherwise No,
// otherwise Abort; a box with OK alone gets Ok.
TEST(ScriptedAnswerer, UnscriptedBoxIsCancelledAndReported)
{
    const struct {
        Buttons buttons;
        Button expected;
    } cases[] = {
        {Button::Ok, Button::Ok},
        {Buttons(Button::Ok) | Button::Cancel, Button::Cancel},
        {Buttons(Button::Yes) | Button::No, Button::No},
        {Buttons(Button::Yes) | Button::No | Button::Cancel, Button::Cancel},
        {Buttons(Button::Abort) | Button::Retry | Button::Ignore, Button::Abort},
        {Buttons(Button::Retry) | Button::Cancel, Button::Cancel},
    };
    for (const auto &c : cases) {
        // A fresh answerer for each case, so that the failure count of 1 belongs to this box
        // alone.
        ui::ScopedScriptedAnswerer answers;
        EXPECT_EQ(Dialogs::messageBox("Caption", "Text", c.buttons), c.expected);
        ASSERT_EQ(answers->failures().size(), 1);
        EXPECT_TRUE(answers->failures().first().contains("no answer scripted"));
        // The record tells a box cancelled for lack of a script from one whose answer was
        // scripted.
        EXPECT_FALSE(answers->boxes().first().scripted);
    }

    ui::ScopedScriptedAnswerer answers;
    // Starts as true, so the check below proves that the cancelled box cleared it.
    bool ok = true;
    // A cancelled input box returns an empty string, not the initial value "default".
    EXPECT_EQ(Dialogs::inputBox("Caption", "Prompt", "default", &ok), "");
    EXPECT_FALSE(ok);
    EXPECT_FALSE(Dialogs::loginBox("Caption", "Hint", {"a"}).ok);
    EXPECT_EQ(answers->failures().size(), 2);
}

TEST(ScriptedAnswerer, AnswerOfTheWrongKindIsKeptForItsBox)
{
    ui::ScopedScriptedAnswerer answers;
    answers->enter("text");
    // The queued text does not fit a message box, so the box falls back to No and one failure is
    // recorded, but the text stays queued.
    EXPECT_EQ(Dialogs::messageBox("Вопрос", "Продолжить?", Buttons(Button::Yes) | Button::No), Button::No);
    ASSERT_EQ(answers->failures().size(), 1);
    EXPECT_TRUE(answers->failures().first().contains("Продолжить?"));
    EXPECT_EQ(answers->pendingAnswers(), 1);
    bool ok = false;
    // The text kept from before is now taken by the first box of its kind.
    EXPECT_EQ(Dialogs::inputBox("Caption", "Prompt", "", &ok), "text");
    EXPECT_TRUE(ok);
}

TEST(ScriptedAnswerer, ButtonNotOfferedIsAFailure)
{
    ui::ScopedScriptedAnswerer answers;
    // Retry is of the right kind but not among the offered buttons. It is used up all the same, so
    // nothing is pending afterwards and the box falls back to Cancel.
    answers->press(Button::Retry);
    EXPECT_EQ(Dialogs::messageBox("C", "T", Buttons(Button::Ok) | Button::Cancel), Button::Cancel);
    EXPECT_EQ(answers->failures().size(), 1);
    EXPECT_EQ(answers->pendingAnswers(), 0);
}

TEST(ScriptedAnswerer, LoginWithANameNotOfferedIsAFailure)
{
    ui::ScopedScriptedAnswerer answers;
    // Three answers for three boxes: the unknown name fails the first login, cancelLogin answers
    // the second and cancelInput the input box.
    answers->logIn("Admin", "x").cancelLogin().cancelInput();
    EXPECT_FALSE(Dialogs::loginBox("C", "H", {"Иванов"}).ok);
    EXPECT_EQ(answers->failures().size(), 1);
    // The rejected "Admin" was used up by the first login; otherwise it would come up here again
    // and add a second failure.
    EXPECT_FALSE(Dialogs::loginBox("C", "H", {"Иванов"}).ok);
    bool ok = true;
    EXPECT_EQ(Dialogs::inputBox("C", "P", "d", &ok), "");
    EXPECT_FALSE(ok);
    EXPECT_EQ(answers->failures().size(), 1); // the cancels were scripted
}

// With auto-OK on, a box that offers only OK is answered without touching the queue; boxes with a
// real choice still need the script.
TEST(ScriptedAnswerer, AutoOkAnswersInformationBoxesOnly)
{
    ui::ScopedScriptedAnswerer answers;
    answers->setAutoOk(true);
    answers->press(Button::Yes);
    EXPECT_EQ(
        Dialogs::messageBox("Выход", "Работа приложения СИ завершенена.", Button::Ok, Icon::Error, true),
        Button::Ok);
    // The Yes queued before the OK box is still there for the question that follows.
    EXPECT_EQ(answers->pendingAnswers(), 1);
    EXPECT_EQ(Dialogs::messageBox("Q", "?", Buttons(Button::Yes) | Button::No), Button::Yes);
    // The queue is empty now, so this third box is cancelled to No and gives the single failure.
    // The box answered automatically is recorded too, which makes three records.
    EXPECT_EQ(Dialogs::messageBox("Q", "?", Buttons(Button::Yes) | Button::No), Button::No);
    EXPECT_EQ(answers->failures().size(), 1);
    EXPECT_EQ(answers->boxes().size(), 3);
}

TEST(ScriptedAnswerer, OnBoxSeesTheBoxBeforeItIsAnswered)
{
    ui::ScopedScriptedAnswerer answers;
    QStringList seen;
    // The callback receives the box's record; here it keeps caption and text, joined by a colon.
    answers->setOnBox([&](const ui::BoxRecord &box) { seen << box.caption + ":" + box.text; });
    answers->press(Button::Ok);
    Dialogs::messageBox("Отказ оборудования", "Приложение \"Сервер сообщений\" не выполняется !");
    EXPECT_EQ(seen, QStringList{"Отказ оборудования:Приложение \"Сервер сообщений\" не выполняется !"});
}

TEST(ScriptedAnswerer, ReplacingTheAnswererDuringABoxIsSafe)
{
    // Ownership passes to setAnswerer below, so the callback and the answer must be set while this
    // pointer still holds the object.
    auto owned = std::make_unique<ui::ScriptedAnswerer>();
    // The callback replaces the installed answerer while that one is still busy with its box. The
    // answerer must therefore survive until its own answer, Yes, has been returned.
    owned->setOnBox([](const ui::BoxRecord &) { ui::setAnswerer(std::make_unique<ui::ScriptedAnswerer>()); });
    owned->press(Button::Yes);
    ui::setAnswerer(std::move(owned));
    EXPECT_EQ(Dialogs::messageBox("C", "T", Buttons(Button::Yes) | Button::No), Button::Yes);
    EXPECT_EQ(Dialogs::messageBox("C", "T", Buttons(Button::Yes) | Button::No), Button::No); // the new one
    // No scoped object cleans up here, so the replacement is removed by hand before other tests
    // run.
    ui::setAnswerer(nullptr);
}

// Folder, open and save dialogs draw from the same queue of file answers, in the order of the
// calls.
TEST(ScriptedAnswerer, FileDialogsAreAnsweredFromTheScript)
{
    ui::ScopedScriptedAnswerer answers;
    answers->chooseFile("/tmp/plans").cancelFile().chooseFile("/tmp/a.txt").chooseFile("/tmp/b");

    EXPECT_EQ(Dialogs::folderName("Выбор папки плана и схем", "/home"), "/tmp/plans");
    EXPECT_EQ(Dialogs::openFileName("Открыть", "/tmp"), "");
    // A saved name keeps its own suffix, and gets the default one when it has none.
    EXPECT_EQ(Dialogs::saveFileName("Сохранение текстового файла", "", {"Текстовый файл (*.txt)"}, "txt"),
              "/tmp/a.txt");
    // "/tmp/b" has no suffix, so "txt" is appended. The empty filter list makes no difference to
    // that.
    EXPECT_EQ(Dialogs::saveFileName("Сохранение текстового файла", "", {}, "txt"), "/tmp/b.txt");
    // Nothing scripted: cancelled, and reported.
    EXPECT_EQ(Dialogs::openFileName("Открыть"), "");
    ASSERT_EQ(answers->boxes().size(), 5);
    EXPECT_EQ(answers->boxes().at(0).kind, ui::BoxRecord::Kind::File);
    EXPECT_EQ(answers->boxes().at(0).fileKind, ui::FileRequest::Kind::Folder);
    // For a file dialog the record's text is the folder it starts in.
    EXPECT_EQ(answers->boxes().at(0).text, "/home");
    EXPECT_FALSE(answers->boxes().at(1).accepted);
    // The scripted cancel of the second dialog is no failure; only the fifth dialog, which had no
    // answer left, is counted.
    EXPECT_EQ(answers->failures().size(), 1);
}

TEST(ScriptedAnswerer, AFileAnswerIsNotTakenByAMessageBox)
{
    ui::ScopedScriptedAnswerer answers;
    answers->chooseFile("/tmp/x");
    // The path is not usable here, so the question falls back to No with one failure, and the path
    // waits for the file dialog below.
    EXPECT_EQ(Dialogs::messageBox("Вопрос", "Да?", Buttons(Button::Yes) | Button::No), Button::No);
    EXPECT_EQ(answers->failures().size(), 1);
    EXPECT_EQ(Dialogs::openFileName("Открыть"), "/tmp/x");
}

TEST(ScriptedAnswerer, NoticeBoxIsAnsweredAtOnceOrHeldUntilAnswered)
{
    ui::ScopedScriptedAnswerer a;
    a->setAutoOk(true);
    ui::MessageRequest request;
    request.caption = QStringLiteral("Отказ оборудования");
    request.text = QStringLiteral("Текст");
    QObject owner;
    QList<Button> answers;
    // No events are processed in this test, so the answer must arrive before the call returns.
    Dialogs::noticeBox(request, &owner, [&](Button b) { answers << b; });
    EXPECT_EQ(answers, QList<Button>{Button::Ok}) << "not held: answered like any box";

    // Holding takes precedence over auto-OK, which is still on: the next notice stays open until
    // answerNotice is called.
    a->setHoldNotices(true);
    answers.clear();
    Dialogs::noticeBox(request, &owner, [&](Button b) { answers << b; });
    EXPECT_TRUE(answers.isEmpty());
    EXPECT_EQ(a->heldNotices(), 1);
    EXPECT_EQ(a->boxes().size(), 2);
    // A held box is recorded at once, with None as its button; the same record is completed when
    // the answer comes.
    EXPECT_EQ(a->boxes().last().pressed, Button::None);
    EXPECT_TRUE(a->answerNotice(Button::Ok));
    EXPECT_EQ(answers, QList<Button>{Button::Ok});
    EXPECT_EQ(a->boxes().last().pressed, Button::Ok);
    // Nothing is held any more, which the false result reports.
    EXPECT_FALSE(a->answerNotice());

    // An owner gone before the answer hears nothing.
    bool late = false;
    {
        QObject shortLived;
        Dialogs::noticeBox(request, &shortLived, [&](Button) { late = true; });
    }
    // The notice is still held after its owner has gone, so answering it succeeds; only the
    // callback is dropped.
    EXPECT_TRUE(a->answerNotice());
    EXPECT_FALSE(late);
}
