#pragma once
// The server's message and log-in boxes, all through the one scriptable dialog service.
#include <QString>
#include <stdexcept>

namespace sys
{
class KeyboardLayouts;
}

namespace halvorne
{

enum BoxButton { BoxOk = 1, BoxCancel = 2, BoxYes = 4, BoxNo = 8 };
enum class BoxIcon { None, Information, Warning, Error, Question, Stop };

// Shows a modal box and returns the pressed button.
int ShowBox(const QString &caption, const QString &text, int buttons = BoxOk, BoxIcon icon = BoxIcon::None,
            int defaultButton = 0);
// The fatal box of the server: caption "Фатальная ошибка", OK only.
void FatalBox(const QString &text);

// The start cannot go on: the fatal box has been shown. The program start catches it, runs the
// shut-down steps that apply and ends with `exitCode`.
class StartFailure : public std::runtime_error
{
public:
    StartFailure(const QString &reason, int exitCode = 1)
        : std::runtime_error(reason.toStdString()), exitCode_(exitCode)
    {
    }
    int exitCode() const { return exitCode_; }

private:
    int exitCode_;
};
// Shows the fatal box with `text` and throws StartFailure with it.
[[noreturn]] void FailStart(const QString &text, int exitCode = 1);

// The keyboard layouts the log-in boxes switch while they are open and switch back when they close
// (the operator log-in to the first layout, the administrator password to English); nullptr: none.
void SetLoginLayouts(sys::KeyboardLayouts *layouts);
sys::KeyboardLayouts *LoginLayouts();
// Switches for the life of one box: to the first layout, or to English (when the computer has it).
class LoginLayoutSwitch
{
public:
    explicit LoginLayoutSwitch(bool english);
    ~LoginLayoutSwitch();
    LoginLayoutSwitch(const LoginLayoutSwitch &) = delete;
    LoginLayoutSwitch &operator=(const LoginLayoutSwitch &) = delete;

private:
    sys::KeyboardLayouts *layouts_;
};

// The operator log-in: offers the operators whose access level is at least `minLevel`, checks the
// password, sets CurrentOperator and logs `action`. Every refused entry (a name not among those
// offered, an operator without a password, a wrong password) is journalled under the chosen name as
// "Отказ: " + `action`, and the box asks again; a cancelled box writes nothing. False when cancelled.
bool OperatorLogin(const QString &caption, int minLevel, const QString &action);
// Appends an operator journal row for CurrentOperator (the journal keeps at most 101 rows).
void WriteUserLogin(const QString &action, int level);
// The same for `userName` (a refused log-in is journalled under the name that was chosen).
void WriteUserLoginAs(const QString &userName, const QString &action, int level);
// The journal's text of a refusal: "Отказ: " + `action`, cut to the field's 50 characters.
QString RefusalText(const QString &action);
// Journals a refusal (RefusalText) for `userName`; a journal that cannot be written is an error-log
// row, never a failure of the caller.
void JournalRefusal(const QString &userName, const QString &action, int level);

} // namespace halvorne
