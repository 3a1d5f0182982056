#pragma once
// The answerer of tests: records every box and answers from a script, in order. A box for which no
// answer was scripted (or whose next answer is of another kind, or offers not the scripted button)
// never hangs: it is answered like a cancelled box and listed in failures().
#include "platform/ui/Dialogs.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <deque>
#include <functional>
#include <optional>

namespace ui
{

struct BoxRecord {
    enum class Kind { Message, Input, Login, File, Choice };
    Kind kind = Kind::Message;
    QString caption;
    QString text; // message text, input prompt, or log-in hint
    Buttons buttons;
    Icon icon = Icon::None;
    bool topMost = false;
    Button defaultButton = Button::None;
    QString defaultText;
    Echo echo = Echo::Normal;
    QStringList names;     // log-in names, or the items of a choice
    bool scripted = false; // answered from the script
    // The answer given.
    Button pressed = Button::None;
    bool accepted = false; // input and log-in boxes
    QString answerText;    // input text, the log-in user name, or the chosen path
    FileRequest::Kind fileKind = FileRequest::Kind::Open;
};

class ScriptedAnswerer : public Answerer
{
public:
    // The next message box: press `button`.
    ScriptedAnswerer &press(Button button);
    // The next input box: confirm `text`, or cancel.
    ScriptedAnswerer &enter(const QString &text);
    ScriptedAnswerer &cancelInput();
    // The next log-in box: choose `userName` and type `password`, or cancel.
    ScriptedAnswerer &logIn(const QString &userName, const QString &password);
    ScriptedAnswerer &cancelLogin();
    // The next file or folder dialog: choose `path`, or cancel.
    ScriptedAnswerer &chooseFile(const QString &path);
    ScriptedAnswerer &cancelFile();
    // The next choice window: choose the item of that text (letter case ignored), or cancel it.
    ScriptedAnswerer &choose(const QString &item);
    ScriptedAnswerer &cancelChoice();

    // When set, message boxes offering only Ok are answered Ok and take no scripted answer.
    void setAutoOk(bool autoOk) { m_autoOk = autoOk; }
    // Called for each box before it is answered (the program's state while the box is up).
    void setOnBox(std::function<void(const BoxRecord &)> onBox) { m_onBox = std::move(onBox); }
    // When set, a box that does not wait (Dialogs::noticeBox) is recorded and stays up: the program
    // runs on until answerNotice() answers it, as an operator would later.
    void setHoldNotices(bool hold) { m_holdNotices = hold; }
    int heldNotices() const { return static_cast<int>(m_held.size()); }
    // Answers the oldest held box with `button` (its `done` runs now); false when none is up.
    bool answerNotice(Button button = Button::Ok);

    const QList<BoxRecord> &boxes() const { return m_boxes; }
    QStringList captions() const;
    QStringList texts() const;
    QStringList failures() const { return m_failures; }
    int pendingAnswers() const { return static_cast<int>(m_script.size()); }
    void clear();

    Button message(const MessageRequest &request) override;
    void notice(const MessageRequest &request, QObject *context, std::function<void(Button)> done) override;
    InputResult input(const InputRequest &request) override;
    LoginResult login(const LoginRequest &request) override;
    FileResult file(const FileRequest &request) override;
    // A choice window is always answered from the script (a scripted run shows no window of its
    // own): without a matching answer it is cancelled and listed in failures().
    ChoiceResult choice(const ChoiceRequest &request) override;

private:
    struct Answer {
        BoxRecord::Kind kind;
        Button button = Button::None;
        bool accept = false;
        QString text;
        QString password;
    };
    // What the box of `request` shows; not answered yet.
    static BoxRecord messageRecord(const MessageRequest &request);
    // A box with OK and Cancel, not answered yet (Cancel pressed).
    static BoxRecord okCancelRecord(BoxRecord::Kind kind, const QString &caption, const QString &text);
    // Every box goes this way: the box hook sees it; the answer (`given`, else the next scripted one,
    // which must be of the box's kind) goes through `use`, which fills in the box's answer and returns
    // false for an answer the box cannot take (after fail()); a box without a usable answer keeps what
    // it came with. Without `use` the box is only recorded. Returns the recorded box.
    using Use = std::function<bool(const Answer &, BoxRecord &)>;
    const BoxRecord &answerBox(BoxRecord box, const Use &use,
                               const std::optional<Answer> &given = std::nullopt);
    // Takes the next answer when it is of `kind`; records a failure otherwise.
    bool take(BoxRecord::Kind kind, const BoxRecord &box, Answer *answer);
    void fail(const QString &why, const BoxRecord &box);

    std::deque<Answer> m_script;
    QList<BoxRecord> m_boxes;
    QStringList m_failures;
    bool m_autoOk = false;
    std::function<void(const BoxRecord &)> m_onBox;
    struct Held {
        int record; // index into m_boxes
        QPointer<QObject> context;
        bool hasContext;
        std::function<void(Button)> done;
    };
    bool m_holdNotices = false;
    std::deque<Held> m_held;
};

// Installs a ScriptedAnswerer for its lifetime and puts the real dialogs back afterwards.
class ScopedScriptedAnswerer
{
public:
    ScopedScriptedAnswerer();
    ~ScopedScriptedAnswerer();
    ScopedScriptedAnswerer(const ScopedScriptedAnswerer &) = delete;
    ScopedScriptedAnswerer &operator=(const ScopedScriptedAnswerer &) = delete;
    ScriptedAnswerer *operator->() const { return m_answerer; }
    ScriptedAnswerer &operator*() const { return *m_answerer; }

private:
    ScriptedAnswerer *m_answerer;
};

} // namespace ui
