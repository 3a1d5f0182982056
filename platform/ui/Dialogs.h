#pragma once
// Message, input and log-in boxes. Every box of the programs goes through Dialogs, which hands it
// to the installed Answerer: in tests a ScriptedAnswerer that records each box and answers from a
// script; otherwise the default answerer, which shows nothing (NoDialogs) unless the program made the
// real Qt dialogs the default (ui::useWidgetDialogs(), platform/ui/QtDialogs.h).
#include <QFlags>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QObject;

namespace ui
{

enum class Button : unsigned {
    None = 0,
    Ok = 0x01,
    Cancel = 0x02,
    Yes = 0x04,
    No = 0x08,
    Abort = 0x10,
    Retry = 0x20,
    Ignore = 0x40,
};
Q_DECLARE_FLAGS(Buttons, Button)
Q_DECLARE_OPERATORS_FOR_FLAGS(Buttons)

enum class Icon { None, Information, Warning, Error, Question };
enum class Echo { Normal, Password };

struct MessageRequest {
    QString caption;
    QString text;
    Buttons buttons = Button::Ok;
    Icon icon = Icon::None;
    bool topMost = false;
    Button defaultButton = Button::None; // None: the first offered button
};

struct InputRequest {
    QString caption;
    QString prompt;
    QString defaultText;
    Echo echo = Echo::Normal;
};

struct InputResult {
    bool ok = false;
    QString text;
};

// The log-in box offers `names` (in the given order, the first preselected, no free typing) and a
// password entry. It checks nothing: the caller verifies the password and shows its own error box.
struct LoginRequest {
    QString caption;
    QString hint; // the action the log-in is for
    QStringList names;
};

struct LoginResult {
    bool ok = false; // false: cancelled
    QString userName;
    QString password;
};

// A file or folder dialog. `filters` are lines "Текстовый файл (*.txt)"; `defaultSuffix` is added
// to a saved name without one.
struct FileRequest {
    enum class Kind { Open, Save, Folder };
    Kind kind = Kind::Open;
    QString caption;
    QString directory; // where the dialog starts; for Save also the proposed name
    QStringList filters;
    QString defaultSuffix;
};

struct FileResult {
    bool ok = false; // false: cancelled
    QString path;
};

// A window of the program that offers a choice of items (the server's start dialog, later the
// workstation's). The window itself is the program's; an answerer may answer it instead (scripts
// of end-to-end tests). `answered` false: nobody answered, the program shows its own window.
struct ChoiceRequest {
    QString caption;
    QStringList items;
    int current = -1; // the item chosen when the window opens
};

struct ChoiceResult {
    bool answered = false;
    bool ok = false; // false: the window was cancelled
    int index = -1;
};

class Answerer
{
public:
    virtual ~Answerer();
    virtual Button message(const MessageRequest &request) = 0;
    virtual InputResult input(const InputRequest &request) = 0;
    virtual LoginResult login(const LoginRequest &request) = 0;
    // A box that does not wait for its answer (see Dialogs::noticeBox). By default it is answered
    // like message() and `done` is called before the call returns.
    virtual void notice(const MessageRequest &request, QObject *context, std::function<void(Button)> done);
    // Answerers that know no files cancel every file dialog.
    virtual FileResult file(const FileRequest &request);
    // By default nobody answers a choice: the program shows its own window.
    virtual ChoiceResult choice(const ChoiceRequest &request);
};

// The answerer of a program without windows: each box is logged and answered as cancelled (see
// fallbackAnswer()), input, log-in and file boxes as cancelled; nobody answers a choice.
class NoDialogs : public Answerer
{
public:
    Button message(const MessageRequest &request) override;
    InputResult input(const InputRequest &request) override;
    LoginResult login(const LoginRequest &request) override;
    FileResult file(const FileRequest &request) override;
};

// The answer to a box nobody answered: Cancel, else No, else Abort, else Ok, else the first offered.
Button fallbackAnswer(Buttons buttons);

// Installs `answerer` for every box that follows; nullptr puts the default answerer back.
void setAnswerer(std::unique_ptr<Answerer> answerer);
Answerer &answerer();
// The answerer used while none is installed; nullptr makes it NoDialogs again (the start-up default).
void setDefaultAnswerer(std::shared_ptr<Answerer> answerer);

class Dialogs
{
public:
    static Button messageBox(const QString &caption, const QString &text, Buttons buttons = Button::Ok,
                             Icon icon = Icon::None, bool topMost = false,
                             Button defaultButton = Button::None);
    // A box that lets the program run on while it is up (no modal loop): the call returns once the
    // box is shown, and `done` gets the pressed button from the program's own event loop later on.
    // `done` is not called once `context` (when given) is gone.
    static void noticeBox(const MessageRequest &request, QObject *context, std::function<void(Button)> done);
    // The entered text; `ok` (when given) tells whether it was confirmed. A cancelled box returns an
    // empty text.
    static QString inputBox(const QString &caption, const QString &prompt, const QString &defaultText,
                            bool *ok = nullptr, Echo echo = Echo::Normal);
    static LoginResult loginBox(const QString &caption, const QString &hint, const QStringList &names);
    // File and folder dialogs: the chosen path, or an empty text when cancelled.
    static QString openFileName(const QString &caption, const QString &directory = QString(),
                                const QStringList &filters = {});
    static QString saveFileName(const QString &caption, const QString &directory = QString(),
                                const QStringList &filters = {}, const QString &defaultSuffix = QString());
    static QString folderName(const QString &caption, const QString &directory = QString());
    // A choice window of the program: answered by the installed answerer, or `answered` false.
    static ChoiceResult choice(const QString &caption, const QStringList &items, int currentItem);
};

} // namespace ui
