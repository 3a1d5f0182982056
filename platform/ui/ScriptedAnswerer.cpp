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
    for (Held &h : m_held)
        h.record = -1; // still up, no longer listed
}

void ScriptedAnswerer::fail(const QString &why, const BoxRecord &box)
{
    m_failures
        << QStringLiteral("%1 \"%2\" / \"%3\": %4").arg(kindName(box.kind), box.caption, box.text, why);
}

bool ScriptedAnswerer::take(BoxRecord::Kind kind, const BoxRecord &box, Answer *answer)
{
    if (m_script.empty()) {
        fail(QStringLiteral("no answer scripted"), box);
        return false;
    }
    if (m_script.front().kind != kind) {
        fail(QStringLiteral("the next scripted answer is for a %1").arg(kindName(m_script.front().kind)),
             box);
        return false;
    }
    *answer = m_script.front();
    m_script.pop_front();
    return true;
}

BoxRecord ScriptedAnswerer::messageRecord(const MessageRequest &request) const
{
    BoxRecord box;
    box.kind = BoxRecord::Kind::Message;
    box.caption = request.caption;
    box.text = request.text;
    box.buttons = request.buttons;
    box.icon = request.icon;
    box.topMost = request.topMost;
    box.defaultButton = request.defaultButton;
    if (m_onBox)
        m_onBox(box);
    return box;
}

Button ScriptedAnswerer::message(const MessageRequest &request)
{
    BoxRecord box = messageRecord(request);

    Answer answer{};
    if (m_autoOk && request.buttons == Buttons(Button::Ok)) {
        box.pressed = Button::Ok;
        box.scripted = true;
    } else if (take(BoxRecord::Kind::Message, box, &answer)) {
        if (request.buttons.testFlag(answer.button) && answer.button != Button::None) {
            box.pressed = answer.button;
            box.scripted = true;
        } else {
            fail(QStringLiteral("the scripted button is not offered"), box);
            box.pressed = fallbackAnswer(request.buttons);
        }
    } else {
        box.pressed = fallbackAnswer(request.buttons);
    }
    m_boxes << box;
    return box.pressed;
}

void ScriptedAnswerer::notice(const MessageRequest &request, QObject *context,
                              std::function<void(Button)> done)
{
    if (!m_holdNotices) {
        Answerer::notice(request, context, std::move(done));
        return;
    }
    BoxRecord box = messageRecord(request);
    m_boxes << box;
    m_held.push_back({static_cast<int>(m_boxes.size()) - 1, context, context != nullptr, std::move(done)});
}

bool ScriptedAnswerer::answerNotice(Button button)
{
    if (m_held.empty())
        return false;
    Held held = std::move(m_held.front());
    m_held.pop_front();
    if (held.record >= 0 && held.record < m_boxes.size()) {
        m_boxes[held.record].pressed = button;
        m_boxes[held.record].scripted = true;
    }
    if (held.done && (!held.hasContext || held.context))
        held.done(button);
    return true;
}

InputResult ScriptedAnswerer::input(const InputRequest &request)
{
    BoxRecord box;
    box.kind = BoxRecord::Kind::Input;
    box.caption = request.caption;
    box.text = request.prompt;
    box.buttons = Buttons(Button::Ok) | Button::Cancel;
    box.defaultText = request.defaultText;
    box.echo = request.echo;
    if (m_onBox)
        m_onBox(box);

    Answer answer{};
    InputResult result;
    if (take(BoxRecord::Kind::Input, box, &answer)) {
        box.scripted = true;
        result = {answer.accept, answer.accept ? answer.text : QString()};
    }
    box.accepted = result.ok;
    box.pressed = result.ok ? Button::Ok : Button::Cancel;
    box.answerText = result.text;
    m_boxes << box;
    return result;
}

LoginResult ScriptedAnswerer::login(const LoginRequest &request)
{
    BoxRecord box;
    box.kind = BoxRecord::Kind::Login;
    box.caption = request.caption;
    box.text = request.hint;
    box.buttons = Buttons(Button::Ok) | Button::Cancel;
    box.names = request.names;
    if (m_onBox)
        m_onBox(box);

    Answer answer{};
    LoginResult result;
    if (take(BoxRecord::Kind::Login, box, &answer)) {
        box.scripted = true;
        if (answer.accept && !request.names.contains(answer.text)) {
            // The real box offers only the listed names; choosing another is impossible there.
            fail(QStringLiteral("\"%1\" is not offered").arg(answer.text), box);
            box.scripted = false;
        } else if (answer.accept) {
            result = {true, answer.text, answer.password};
        }
    }
    box.accepted = result.ok;
    box.pressed = result.ok ? Button::Ok : Button::Cancel;
    box.answerText = result.userName;
    m_boxes << box;
    return result;
}

FileResult ScriptedAnswerer::file(const FileRequest &request)
{
    BoxRecord box;
    box.kind = BoxRecord::Kind::File;
    box.caption = request.caption;
    box.text = request.directory;
    box.buttons = Buttons(Button::Ok) | Button::Cancel;
    box.fileKind = request.kind;
    if (m_onBox)
        m_onBox(box);

    Answer answer{};
    FileResult result;
    if (take(BoxRecord::Kind::File, box, &answer)) {
        box.scripted = true;
        result = {answer.accept, answer.accept ? answer.text : QString()};
    }
    box.accepted = result.ok;
    box.pressed = result.ok ? Button::Ok : Button::Cancel;
    box.answerText = result.path;
    m_boxes << box;
    return result;
}

ChoiceResult ScriptedAnswerer::choice(const ChoiceRequest &request)
{
    BoxRecord box;
    box.kind = BoxRecord::Kind::Choice;
    box.caption = request.caption;
    box.text = request.items.join(QStringLiteral(" | "));
    box.buttons = Buttons(Button::Ok) | Button::Cancel;
    box.names = request.items;
    if (m_onBox)
        m_onBox(box);

    Answer answer{};
    ChoiceResult result;
    result.answered = true;
    if (take(BoxRecord::Kind::Choice, box, &answer)) {
        box.scripted = true;
        if (answer.accept) {
            int index = -1;
            for (int i = 0; i < request.items.size() && index < 0; ++i)
                if (request.items[i].compare(answer.text.trimmed(), Qt::CaseInsensitive) == 0)
                    index = i;
            if (index < 0) {
                fail(QStringLiteral("\"%1\" is not offered").arg(answer.text), box);
                box.scripted = false;
            } else {
                result.ok = true;
                result.index = index;
            }
        }
    }
    box.accepted = result.ok;
    box.pressed = result.ok ? Button::Ok : Button::Cancel;
    box.answerText = result.ok ? request.items[result.index] : QString();
    m_boxes << box;
    return result;
}

ScopedScriptedAnswerer::ScopedScriptedAnswerer()
{
    auto answerer = std::make_unique<ScriptedAnswerer>();
    m_answerer = answerer.get();
    setAnswerer(std::move(answerer));
}

ScopedScriptedAnswerer::~ScopedScriptedAnswerer()
{
    setAnswerer(nullptr);
}

} // namespace ui
