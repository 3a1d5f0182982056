/*
 * Drives dialog boxes from a second process and turns what they show into a key-to-value map. On
 * the test side, runDialogHelper starts the program's own executable with an environment variable
 * set and parses its standard output. On the helper side, a static initializer leads to runRole,
 * which picks a role; each widget role first schedules an operator through whenBoxIsUp and then
 * makes the blocking ui::Dialogs call. That order matters, because the operator can run only
 * inside the event loop of the open box. Everything the two processes share is the argument list,
 * the environment and the lines written by say.
 */
#include "UiTestSupport.h"
#include "support/HelperProcess.h"

#include "platform/ui/Dialogs.h"
#include "platform/ui/LoginDialog.h"
#include "platform/ui/QtDialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace uitest
{

namespace
{

constexpr char helperVariable[] = "STATION_UI_TEST_HELPER";

// Flushes after every line because the timeout path ends the process with std::_Exit, which need
// not write out buffered output. The value must hold no line break, since the reader splits the
// output on '\n'; spaces in it are fine.
void say(const QString &key, const QString &value)
{
    std::fputs(QString(key + ' ' + value + '\n').toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// Sends both events synchronously, so whatever the widget does on the key has happened by the time
// this returns.
void pressKey(QWidget *widget, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

// Calls `operate` once the box is up (the modal widget), from inside the box's own event loop.
void whenBoxIsUp(std::function<void(QWidget *)> operate)
{
    // The timer is started before the box exists; its ticks arrive once the box spins its event
    // loop, and ticks without a modal widget are ignored.
    auto *poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [poll, operate] {
        QWidget *box = QApplication::activeModalWidget();
        if (!box)
            return;
        // Stopped before operate runs, so an event loop entered there cannot trigger a second
        // operation. deleteLater is used because the timer is still emitting the signal that runs
        // this lambda.
        poll->stop();
        poll->deleteLater();
        operate(box);
    });
    poll->start(10);
}

// Shows one message box and reports its look before acting on it. The result line is printed after
// messageBox returns, so it follows the lines from the lambda. A missing argument reads as an
// empty string, or 0 where a number is wanted.
int messageRole(const QStringList &args)
{
    // args: BUTTONS-MASK DEFAULT-MASK TOPMOST ICON ACTION (a button text, ENTER or ESC) [TEXT]
    const auto buttons = ui::Buttons::fromInt(args.value(0).toInt());
    const auto defaultButton = static_cast<ui::Button>(args.value(1).toUInt());
    const bool topMost = args.value(2) == "1";
    const auto icon = static_cast<ui::Icon>(args.value(3).toInt());
    const QString action = args.value(4);
    // Tests the argument count rather than emptiness, so a text passed as an empty string is still
    // used instead of the default question.
    const QString text = args.size() > 5 ? args.value(5) : QString::fromUtf8("Завершить работу программы ?");
    whenBoxIsUp([action](QWidget *widget) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (!box) {
            say("ERROR", "not a message box");
            widget->close();
            return;
        }
        say("TITLE", box->windowTitle());
        // Line breaks become the two characters \n, so a text of several lines stays one report
        // line.
        say("TEXT", box->text().replace('\n', "\\n"));
        for (QAbstractButton *b : box->buttons())
            say("BUTTON", b->text());
        // A box without a default button reports the key with an empty value, which a test can
        // tell apart from a missing key.
        say("DEFAULT", box->defaultButton() ? box->defaultButton()->text() : QString());
        say("ONTOP", box->windowFlags().testFlag(Qt::WindowStaysOnTopHint) ? "1" : "0");
        say("ICON", QString::number(box->icon()));
        if (action == "ESC") {
            pressKey(box, Qt::Key_Escape);
            return;
        }
        if (action == "ENTER") {
            pressKey(box, Qt::Key_Return);
            return;
        }
        // If no button carries the text given as the action, nothing is clicked and the box stays
        // up until the timeout in runRole ends the process.
        for (QAbstractButton *b : box->buttons())
            if (b->text() == action)
                b->click();
    });
    const ui::Button result =
        ui::Dialogs::messageBox(QString::fromUtf8("Выход"), text, buttons, icon, topMost, defaultButton);
    say("RESULT", QString::number(static_cast<unsigned>(result)));
    return 0;
}

// Reports the box as it opened, with its initial value "start", before changing anything. OK sets
// the text and accepts directly instead of simulating typing; any other action rejects.
int inputRole(const QStringList &args)
{
    // args: ECHO(0/1) ACTION(OK/CANCEL) TEXT
    const auto echo = args.value(0) == "1" ? ui::Echo::Password : ui::Echo::Normal;
    const QString action = args.value(1);
    const QString text = args.value(2);
    whenBoxIsUp([action, text](QWidget *widget) {
        auto *dialog = qobject_cast<QInputDialog *>(widget);
        if (!dialog) {
            say("ERROR", "not an input box");
            widget->close();
            return;
        }
        say("TITLE", dialog->windowTitle());
        say("LABEL", dialog->labelText());
        say("VALUE", dialog->textValue());
        say("ECHO", QString::number(dialog->textEchoMode()));
        if (action == "OK") {
            dialog->setTextValue(text);
            dialog->accept();
        } else {
            dialog->reject();
        }
    });
    bool ok = false;
    const QString value = ui::Dialogs::inputBox(QString::fromUtf8("Пароль"),
                                                QString::fromUtf8("Введите пароль:"), "start", &ok, echo);
    say("OK", ok ? "1" : "0");
    say("RESULT", value);
    return 0;
}

// Arguments from the fourth on are the user names: ENTER 1 pw a b gives the names a and b, and
// index 1 selects the second entry of the list. Child widgets are found by object name, so those
// names in the dialog must stay in step with the ones here.
int loginRole(const QStringList &args)
{
    // args: ACTION(ENTER/CANCEL) INDEX PASSWORD NAMES...
    const QString action = args.value(0);
    const int index = args.value(1).toInt();
    const QString password = args.value(2);
    const QStringList names = args.mid(3);
    whenBoxIsUp([=](QWidget *widget) {
        auto *dialog = dynamic_cast<ui::LoginDialog *>(widget);
        if (!dialog) {
            say("ERROR", "not the log-in box");
            widget->close();
            return;
        }
        say("TITLE", dialog->windowTitle());
        if (auto *hint = dialog->findChild<QLabel *>("Hint"))
            say("HINT", hint->text());
        QComboBox *users = dialog->findChild<QComboBox *>("UsersListBox");
        say("EDITABLE", users->isEditable() ? "1" : "0");
        say("CURRENT", users->currentText());
        for (int i = 0; i < users->count(); ++i)
            say("NAME", users->itemText(i));
        if (action == "CANCEL") {
            dialog->findChild<QPushButton *>("PasCancelBtn")->click();
            return;
        }
        users->setCurrentIndex(index);
        QLineEdit *edit = dialog->findChild<QLineEdit *>("Password");
        say("PASSWORD_ECHO", QString::number(edit->echoMode()));
        edit->setText(password);
        pressKey(edit, Qt::Key_Return); // Enter in the password entry logs in
    });
    const ui::LoginResult result =
        ui::Dialogs::loginBox(QString::fromUtf8("Уровень доступа 2 - пользователь"),
                              QString::fromUtf8("Закрытие приложения СИ"), names);
    say("OK", result.ok ? "1" : "0");
    say("USER", result.userName);
    say("PASSWORD", result.password);
    return 0;
}

// A console program (no QApplication): the real answerer cannot show anything and must not hang.
int headlessRole(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ui::useWidgetDialogs();
    ui::setAnswerer(nullptr);
    const auto all = ui::Buttons(ui::Button::Yes) | ui::Button::No | ui::Button::Cancel;
    say("MESSAGE", QString::number(static_cast<unsigned>(ui::Dialogs::messageBox("C", "T", all))));
    say("OKBOX", QString::number(static_cast<unsigned>(ui::Dialogs::messageBox("C", "T"))));
    // Starts as true so that a reported 0 proves the call wrote to it.
    bool ok = true;
    say("INPUT", ui::Dialogs::inputBox("C", "P", "default", &ok));
    say("INPUT_OK", ok ? "1" : "0");
    say("LOGIN_OK", ui::Dialogs::loginBox("C", "H", {"a"}).ok ? "1" : "0");
    return 0;
}

// Chooses the kind of application object first, since a process may hold only one at a time. The
// return value is the role's status: 0 when a role has run, 99 for an unknown role.
int runRole(int argc, char **argv)
{
    if (qgetenv(helperVariable) == "headless")
        return headlessRole(argc, argv);
    // Must come before the QApplication is constructed, because that is when Qt chooses its
    // platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ui::useWidgetDialogs(); // a helper runs before the test main that does it
    const QStringList args = app.arguments().mid(1);
    const QString role = args.value(0);
    // A box that is never operated must not hold the test up.
    QTimer::singleShot(20000, [] {
        say("ERROR", "timeout");
        // Ends the process at once with code 9, without unwinding the blocked dialog call or
        // running static destructors.
        std::_Exit(9);
    });
    if (role == "message")
        return messageRole(args.mid(1));
    if (role == "input")
        return inputRole(args.mid(1));
    if (role == "login")
        return loginRole(args.mid(1));
    say("ERROR", "unknown role");
    return 99;
}

// Runs before main() in a helper process; the test program proper never starts there.
const bool helperHook = testsupport::runHelperRoleIfAsked(helperVariable, runRole);

} // namespace

// Needs a live QCoreApplication in the caller, because applicationFilePath depends on it. The call
// blocks until the helper ends or is killed.
QMap<QString, QString> runDialogHelper(const QStringList &role, bool headless)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(helperVariable, headless ? "headless" : "1");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(env);
    // The helper's error output goes straight to the test program's own, so Qt warnings stay
    // visible and do not mix with the report lines.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QCoreApplication::applicationFilePath(), role);
    QMap<QString, QString> report;
    // The 60 s limit is longer than the helper's own 20 s one, so a stuck box normally ends with
    // the helper's ERROR line and exit code 9. On this path the output is dropped and EXIT is the
    // sole key.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        report["EXIT"] = "timeout";
        return report;
    }
    for (const QString &line :
         QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        const QString key = line.section(' ', 0, 0);
        // Takes everything after the first space, so "TITLE a b" yields "a b". Repeated keys keep
        // the order of printing: "BUTTON Yes" then "BUTTON No" gives "Yes|No".
        const QString value = line.section(' ', 1);
        report[key] = report.contains(key) ? report[key] + '|' + value : value;
    }
    report["EXIT"] = QString::number(process.exitCode());
    return report;
}

} // namespace uitest
