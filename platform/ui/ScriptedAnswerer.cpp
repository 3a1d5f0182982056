/*
 * Plays the operator: queued answers are matched to boxes in the order both arrive, and the boxes
 * are recorded. The methods that wait for an answer build a record preset to the cancelled
 * outcome; answerBox() then runs the hook, fetches an answer and lets the method's own lambda
 * check and apply it. A missing or unsuitable answer adds a failure text and leaves the preset in
 * place. Held notices have a queue of their own and are answered later through answerNotice().
 */
#include "platform/ui/ScriptedAnswerer.h"

namespace ui
{

namespace
{

QString kindName(BoxRecord::Kind kind)
{
    switch (kind) {
    case BoxRecord::Kind::Message:
        return QStringLiteral("message box");
    case BoxRecord::Kind::Input:
        return QStringLiteral("input box");
    case BoxRecord::Kind::Login:
        return QStringLiteral("log-in box");
    case BoxRecord::Kind::File:
        return QStringLiteral("file dialog");
    case BoxRecord::Kind::Choice:
        return QStringLiteral("choice window");
    }
    return QString();
}

} // namespace

ScriptedAnswerer &ScriptedAnswerer::press(Button button)
{
    m_script.push_back({BoxRecord::Kind::Message, button, true, {}, {}});
    return *this;
}

ScriptedAnswerer &ScriptedAnswerer::enter(const QString &text)
{
    m_script.push_back({BoxRecord::Kind::Input, Button::Ok, true, text, {}});
    return *this;
}

ScriptedAnswerer &ScriptedAnswerer::cancelInput()
{
    m_script.push_back({BoxRecord::Kind::Input, Button::Cancel, false, {}, {}});
    return *this;
}

ScriptedAnswerer &ScriptedAnswerer::logIn(const QString &userName, const QString &password)
{
    m_script.push_back({BoxRecord::Kind::Login, Button::Ok, true, userName, password});
    return *this;
}

ScriptedAnswerer &ScriptedAnswerer::cancelLogin()
{
    m_script.push_back({BoxRecord::Kind::Login, Button::Cancel, false, {}, {}});
    return *this;
}

ScriptedAnswerer &ScriptedAnswerer::chooseFile(const QString &path)
{
    m_script.push_back({BoxRecord::Kind::File, Button::Ok, true, path, {}});
    return *this;
}

ScriptedAnswerer &ScriptedAnswerer::cancelFile()
{
    m_script.push_back({BoxRecord::Kind::File, Button::Cancel, false, {}, {}});
    return *this;
}

ScriptedAnswerer &ScriptedAnswerer::choose(const QString &item)
{
    m_script.push_back({BoxRecord::Kind::Choice, Button::Ok, true, item, {}});
    return *this;
}

ScriptedAnswerer &ScriptedAnswerer::cancelChoice()
{
    m_script.push_back({BoxRecord::Kind::Choice, Button::Cancel, false, {}, {}});
    return *this;
}

QStringList ScriptedAnswerer::captions() const
{
    QStringList out;
    for (const BoxRecord &box : m_boxes)
        out << box.caption;
    return out;
}

QStringList ScriptedAnswerer::texts() const
{
    QStringList out;
    for (const BoxRecord &box : m_boxes)
        out << box.text;
    return out;
}

void ScriptedAnswerer::clear()
{
    m_script.clear();
    m_boxes.clear();
    m_failures.clear();
    // Held boxes keep their callbacks, but their indexes point into the list just emptied; -1
    // keeps a later answerNotice() from marking an unrelated record. The hook and the two settings
    // also survive.
    for (Held &h : m_held)
        h.record = -1; // still up, no longer listed
}

void ScriptedAnswerer::fail(const QString &why, const BoxRecord &box)
{
    // One arg() call takes all four strings, so a caption containing "%2" is not expanded again,
    // as it could be in a chain of single calls. A result reads: input box "Login" / "Name": no
    // answer scripted.
    m_failures
        << QStringLiteral("%1 \"%2\" / \"%3\": %4").arg(kindName(box.kind), box.caption, box.text, why);
}

bool ScriptedAnswerer::take(BoxRecord::Kind kind, const BoxRecord &box, Answer *answer)
{
    if (m_script.empty()) {
        fail(QStringLiteral("no answer scripted"), box);
        return false;
    }
    // On a mismatch the answer stays queued. With an input answer queued ahead of a button press,
    // a message box fails, and the next input box still gets its text.
    if (m_script.front().kind != kind) {
        fail(QStringLiteral("the next scripted answer is for a %1").arg(kindName(m_script.front().kind)),
             box);
        return false;
    }
    *answer = m_script.front();
    // From here the answer is used up, even if the box then rejects it.
    m_script.pop_front();
    return true;
}

BoxRecord ScriptedAnswerer::messageRecord(const MessageRequest &request)
{
    BoxRecord box;
    box.kind = BoxRecord::Kind::Message;
    box.caption = request.caption;
    box.text = request.text;
    box.buttons = request.buttons;
    box.icon = request.icon;
    box.topMost = request.topMost;
    box.defaultButton = request.defaultButton;
    return box;
}

BoxRecord ScriptedAnswerer::okCancelRecord(BoxRecord::Kind kind, const QString &caption, const QString &text)
{
    BoxRecord box;
    box.kind = kind;
    box.caption = caption;
    box.text = text;
    box.buttons = Buttons(Button::Ok) | Button::Cancel;
    box.pressed = Button::Cancel;
    return box;
}

// The returned reference points into m_boxes and holds only until that list changes, so callers
// copy what they need at once.
const BoxRecord &ScriptedAnswerer::answerBox(BoxRecord box, const Use &use,
                                             const std::optional<Answer> &given)
{
    // The hook runs before the box is listed, so boxes() does not contain it yet, and an answer
    // queued by the hook can still serve this box.
    if (m_onBox)
        m_onBox(box);
    if (use) {
        Answer answer{};
        if (given)
            answer = *given;
        // A given answer skips take(), so the script and its order stay untouched. The record
        // counts as scripted only after `use` has accepted the answer.
        if ((given || take(box.kind, box, &answer)) && use(answer, box))
            box.scripted = true;
    }
    m_boxes << box;
    return m_boxes.constLast();
}

Button ScriptedAnswerer::message(const MessageRequest &request)
{
    BoxRecord box = messageRecord(request);
    box.pressed = fallbackAnswer(request.buttons);
    std::optional<Answer> given;
    // Exact equality: a box that offers Cancel as well still needs a scripted answer.
    if (m_autoOk && request.buttons == Buttons(Button::Ok))
        given = Answer{BoxRecord::Kind::Message, Button::Ok, true, {}, {}};
    return answerBox(
               box,
               [&](const Answer &answer, BoxRecord &b) {
                   // None is not a press, so it is refused even where testFlag() would let it
                   // through.
                   if (!request.buttons.testFlag(answer.button) || answer.button == Button::None) {
                       fail(QStringLiteral("the scripted button is not offered"), b);
                       return false;
                   }
                   b.pressed = answer.button;
                   return true;
               },
               given)
        .pressed;
}

void ScriptedAnswerer::notice(const MessageRequest &request, QObject *context,
                              std::function<void(Button)> done)
{
    if (!m_holdNotices) {
        Answerer::notice(request, context, std::move(done));
        return;
    }
    // Without `use` nothing is taken from the script, and `pressed` stays None until
    // answerNotice() fills it in.
    answerBox(messageRecord(request), {});
    // A null QPointer alone cannot tell "no context given" from "context destroyed since"; the
    // separate flag can.
    m_held.push_back({static_cast<int>(m_boxes.size()) - 1, context, context != nullptr, std::move(done)});
}

bool ScriptedAnswerer::answerNotice(Button button)
{
    if (m_held.empty())
        return false;
    // Taken off the queue before its callback runs, because the callback may raise or answer
    // further notices and so change the queue.
    Held held = std::move(m_held.front());
    m_held.pop_front();
    if (held.record >= 0 && held.record < m_boxes.size()) {
        m_boxes[held.record].pressed = button;
        m_boxes[held.record].scripted = true;
    }
    // A callback whose context has died is dropped, but the box still counts as answered.
    if (held.done && (!held.hasContext || held.context))
        held.done(button);
    return true;
}

namespace
{

// A scripted OK or Cancel given to a box with OK and Cancel; `text` is kept as the answer.
void answerOkCancel(BoxRecord &box, bool ok, const QString &text)
{
    box.accepted = ok;
    box.pressed = ok ? Button::Ok : Button::Cancel;
    box.answerText = ok ? text : QString();
}

} // namespace

InputResult ScriptedAnswerer::input(const InputRequest &request)
{
    BoxRecord box = okCancelRecord(BoxRecord::Kind::Input, request.caption, request.prompt);
    box.defaultText = request.defaultText;
    box.echo = request.echo;
    const BoxRecord &answered = answerBox(box, [](const Answer &answer, BoxRecord &b) {
        answerOkCancel(b, answer.accept, answer.text);
        return true;
    });
    return {answered.accepted, answered.answerText};
}

LoginResult ScriptedAnswerer::login(const LoginRequest &request)
{
    BoxRecord box = okCancelRecord(BoxRecord::Kind::Login, request.caption, request.hint);
    box.names = request.names;
    QString password;
    const BoxRecord &answered = answerBox(box, [&](const Answer &answer, BoxRecord &b) {
        if (answer.accept && !request.names.contains(answer.text)) {
            // The real box offers only the listed names; choosing another is impossible there.
            fail(QStringLiteral("\"%1\" is not offered").arg(answer.text), b);
            return false;
        }
        answerOkCancel(b, answer.accept, answer.text);
        // The password goes only to the caller; the record of the box does not hold it.
        password = answer.accept ? answer.password : QString();
        return true;
    });
    return {answered.accepted, answered.answerText, password};
}

FileResult ScriptedAnswerer::file(const FileRequest &request)
{
    BoxRecord box = okCancelRecord(BoxRecord::Kind::File, request.caption, request.directory);
    box.fileKind = request.kind;
    const BoxRecord &answered = answerBox(box, [](const Answer &answer, BoxRecord &b) {
        answerOkCancel(b, answer.accept, answer.text);
        return true;
    });
    return {answered.accepted, answered.answerText};
}

ChoiceResult ScriptedAnswerer::choice(const ChoiceRequest &request)
{
    BoxRecord box =
        okCancelRecord(BoxRecord::Kind::Choice, request.caption, request.items.join(QStringLiteral(" | ")));
    box.names = request.items;
    ChoiceResult result;
    // A failed match also counts as answered: it is a cancelled choice, with `ok` and `index` left
    // at their defaults.
    result.answered = true;
    answerBox(box, [&](const Answer &answer, BoxRecord &b) {
        if (!answer.accept) {
            answerOkCancel(b, false, QString());
            return true;
        }
        for (int i = 0; i < request.items.size(); ++i) {
            // Items "Alpha" and "Beta" with the answer " beta " give index 1, and the record keeps
            // the list's spelling "Beta". Of equal items the first wins.
            if (request.items[i].compare(answer.text.trimmed(), Qt::CaseInsensitive) == 0) {
                answerOkCancel(b, true, request.items[i]);
                result.ok = true;
                result.index = i;
                return true;
            }
        }
        fail(QStringLiteral("\"%1\" is not offered").arg(answer.text), b);
        return false;
    });
    return result;
}

ScopedScriptedAnswerer::ScopedScriptedAnswerer()
{
    auto answerer = std::make_unique<ScriptedAnswerer>();
    // The raw pointer is taken before ownership moves to setAnswerer(); it is usable only while
    // that answerer stays installed.
    m_answerer = answerer.get();
    setAnswerer(std::move(answerer));
}

ScopedScriptedAnswerer::~ScopedScriptedAnswerer()
{
    // No earlier answerer is remembered here, so these scopes must not be nested.
    setAnswerer(nullptr);
}

} // namespace ui
