// Start of the configurator: the windows and their controls, the two modes and their failures,
// the quit request of the server.
#include "QuillonFixture.h"

#include "platform/sys/Paths.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <stdexcept>

using namespace quillon;

// Looks at the windows as createProgram() leaves them. start() is never called here, so these are
// the values from before a mode is picked, with the start dialog still on screen.
TEST_P(QuillonTest, ControlsCarryTheirNamesAndDefaults)
{
    makeStandaloneTypes();
    createProgram();
    // The lookup goes by object name through all descendants of the main form, so renaming a
    // control breaks it even if the member keeps its name. EXPECT inside the loop reports every
    // missing name in one run.
    for (const char *name :
         {"A_Menu",       "ItemLink", "SB",         "EditMAC",     "FrmtRadioGroup", "ConvertGroup",
          "EtherProt",    "BaudBox",  "PeriodHB",   "EditAPN",     "LocLAN",         "DHCP_IP",
          "EditPort_Loc", "Shl_IP",   "DHCP_OnOff", "EditIP1_PCN", "EditPort1_PCN",  "AddAltIPBtn",
          "WrBtn",        "DBGrid1",  "NavObj",     "ObjId",       "Accnt",          "P1",
          "P2",           "WaitTest", "N_PPK",      "ObjCountLbl", "Gauge"})
        EXPECT_NE(form().findChild<QObject *>(QString::fromLatin1(name)), nullptr) << name;
    for (const char *name :
         {"USB1", "Lan", "ItemWr", "ItemRead", "ItemLoad", "ItemSave", "ImpItem", "ItemExit"})
        EXPECT_NE(form().findChild<QAction *>(QString::fromLatin1(name)), nullptr) << name;
    EXPECT_EQ(program->B_Form->StartGroup->objectName(), QStringLiteral("StartGroup"));
    EXPECT_EQ(program->B_Form->windowTitle(), QStringLiteral("Запуск приложения"));
    auto *databaseItem = program->B_Form->findChild<QRadioButton *>(QStringLiteral("StartGroupItem0"));
    ASSERT_NE(databaseItem, nullptr);
    EXPECT_EQ(databaseItem->text(),
              QStringLiteral("Трансиверы Orvel \"Tavrik-KWZ/Sarn ostrel_%1\"").arg(records));
    EXPECT_TRUE(program->B_Form->isVisible()) << "the start dialog follows the windows";
    EXPECT_EQ(form().EditIP1_PCN->text(), QStringLiteral("192.168.1.3"));
    EXPECT_EQ(form().EditPort1_PCN->text(), QStringLiteral("9999"));
    EXPECT_TRUE(form().EditPort1_PCN->isReadOnly());
    EXPECT_EQ(form().PeriodHB->minimum(), 1);
    EXPECT_EQ(form().PeriodHB->maximum(), 3600);
    EXPECT_EQ(form().PeriodHB->value(), 10);
    EXPECT_FALSE(form().ItemWr->isEnabled());
    EXPECT_FALSE(form().ItemRead->isEnabled());
    // isHidden() tells whether the control itself was hidden, whatever the state of its parents. A
    // false isVisible() would also be met by a control whose window is merely not shown.
    EXPECT_TRUE(form().WrBtn->isHidden());
    EXPECT_TRUE(form().Gauge->isHidden());
    EXPECT_TRUE(form().ConvertGroup->isHidden());
    EXPECT_EQ(form().FrmtRadioGroup->index(), 0);
    // Six spaces separate the version from the mode text and are part of the comparison. With
    // records at 600 the caption reads ostrel_600 and версия 30.01.16; the other program shows its
    // own number and 01.04.16.
    const QString caption =
        QStringLiteral("Трансивер Orvel \"Tavrik-KWZ/Sarn ostrel_%1\" (версия %2)      Автономный режим")
            .arg(records)
            .arg(records == 600 ? QStringLiteral("30.01.16") : QStringLiteral("01.04.16"));
    EXPECT_EQ(form().windowTitle(), caption);
    EXPECT_EQ(form().AddAltIPBtn->isFlat(), records == 300);
}

TEST_P(QuillonTest, StandaloneModeOpensTheTypeTableOfTheProgramFolder)
{
    makeStandaloneTypes();
    createProgram();
    // Item 1 of the start dialog is the standalone mode and item 0 the database mode, as the
    // startMode() checks in this file show.
    start(1);
    EXPECT_FALSE(endedWith);
    EXPECT_EQ(form().startMode(), StartMode::Standalone);
    EXPECT_FALSE(form().ImpItem->isEnabled());
    EXPECT_EQ(form().typeName(100), QStringLiteral("ППК GSM"));
    EXPECT_EQ(form().BaudBox->currentText(), QStringLiteral("9600"));
    EXPECT_EQ(form().DHCP_OnOff->index(), 0);
    EXPECT_FALSE(form().LocLAN->isHidden());
    // The working folder belongs to the whole process, so after the start relative paths resolve
    // against the program folder, for the test code as well.
    EXPECT_EQ(QDir::currentPath(), QDir(home.path()).absolutePath());
    EXPECT_TRUE(answers->boxes().isEmpty());
}

TEST_P(QuillonTest, StartFailuresEndTheProgramWithTheirBox)
{
    // The order of the cases matters. The first needs a folder without a station, and
    // makeStation() in the second is not undone inside the loop. The second never calls
    // makeStandaloneTypes(), which is why the type table is absent.
    const struct {
        int item;
        bool withStation;
        const char *text;
    } cases[] = {
        {0, false, "Приложение \"Сервер извещений\" не выполняется!"},
        {1, true, "Отсутствует таблица типов ППК!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        if (c.withStation)
            makeStation();
        createProgram();
        // The exit code and the recorded boxes outlive a round. Without these resets the second
        // case could pass on the 1 left by the first, and the count of one box would be wrong.
        endedWith.reset();
        answers->clear();
        // The answer has to be queued before start(), because the error box comes up while start()
        // is still running.
        answers->press(ui::Button::Ok);
        start(c.item);
        ASSERT_EQ(answers->boxes().size(), 1);
        EXPECT_EQ(answers->boxes()[0].caption, QStringLiteral("Завершение работы"));
        EXPECT_EQ(answers->boxes()[0].text, QString::fromUtf8(c.text));
        EXPECT_EQ(answers->boxes()[0].icon, ui::Icon::Error);
        EXPECT_TRUE(answers->boxes()[0].topMost);
        EXPECT_EQ(endedWith, 1);
        program.reset();
    }
}

TEST_P(QuillonTest, DatabaseModeReadsTypesThroughTheAliasWithoutAPassword)
{
    makeStation();
    // The type is added before the program starts, since the check on typeName(520) follows the
    // start directly and nothing reloads the table in between.
    addType(520, QStringLiteral("Лунь-11"));
    createProgram();
    start(0);
    EXPECT_FALSE(endedWith);
    EXPECT_EQ(form().startMode(), StartMode::Database);
    EXPECT_TRUE(form().ImpItem->isEnabled());
    EXPECT_EQ(form().typeName(520), QStringLiteral("Лунь-11"));
}

TEST_P(QuillonTest, QuitRequestEndsWithoutTheCloseQuestion)
{
    makeStandaloneTypes();
    createProgram();
    start(1);
    // The server socket carries the process id in its name. The program runs inside the test
    // process, so the test's own id is the right one: process 4242 listens on TA_Form.4242.
    const QString path = QDir(sys::runtimeDir())
                             .filePath(QStringLiteral("TA_Form.%1").arg(QCoreApplication::applicationPid()));
    QLocalSocket socket;
    socket.connectToServer(path);
    ASSERT_TRUE(socket.waitForConnected(5000)) << qPrintable(path);
    socket.write("QUIT\n");
    socket.flush();
    // Client and server share this thread, so the request is only handled while events are
    // processed. The loop stops as soon as an exit code appears and gives up after 200 passes of
    // at most 20 ms each.
    for (int i = 0; i < 200 && !endedWith; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // An exit code of 0 is different from no exit code: the comparison also fails if the program
    // has not ended at all.
    EXPECT_EQ(endedWith, 0);
    EXPECT_FALSE(form().isVisible());
    EXPECT_TRUE(answers->boxes().isEmpty()) << "no close question";
}

TEST_P(QuillonTest, CloseAsksAndNoKeepsTheProgram)
{
    makeStandaloneTypes();
    createProgram();
    start(1);
    // Both answers are queued at once and used in order: the first trigger gets No and leaves the
    // window open, the second gets Yes and ends the program with code 0.
    answers->press(ui::Button::No).press(ui::Button::Yes);
    form().ItemExit->trigger();
    EXPECT_TRUE(form().isVisible());
    EXPECT_FALSE(endedWith);
    form().ItemExit->trigger();
    EXPECT_FALSE(form().isVisible());
    EXPECT_EQ(endedWith, 0);
    ASSERT_EQ(answers->boxes().size(), 2);
    EXPECT_EQ(answers->boxes()[0].text, QStringLiteral("Завершить работу приложения?"));
    EXPECT_EQ(answers->boxes()[0].caption, QStringLiteral("Завершение работы"));
    EXPECT_EQ(answers->boxes()[0].icon, ui::Icon::Warning);
}

TEST(QuillonProgram, OnlyTheTwoCapacitiesMakeWindows)
{
    // The list holds both neighbours of 300, a negative 300 and 1200, twice the larger capacity,
    // so a range check or a test for multiples of 300 would not pass.
    for (const int records : {0, -300, 299, 301, 450, 1200})
        EXPECT_THROW(Program program(records), std::invalid_argument) << records;
}

QUILLON_BOTH_PROGRAMS(QuillonTest);
