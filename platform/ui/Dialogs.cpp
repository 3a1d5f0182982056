/*
 * Turns each call for a box into a request and hands it to whichever Answerer is current. That is
 * the installed one, else the default one, else a NoDialogs created on first need. The static
 * Dialogs methods fill in the request, wait for the result and, for text and file boxes, reduce a
 * cancelled one to an empty string. The two answerer pointers are the only state shared between
 * calls.
 */
#include "platform/ui/Dialogs.h"

#include <QFileInfo>
#include <QtGlobal>
#include <utility>

namespace ui
{

namespace
{

// Shared, so that an answerer replaced while one of its boxes is up lives until that box is done.
std::shared_ptr<Answerer> &installed()
{
    // A local static is built on first use, so a box or a setter called during static
    // initialization finds it ready. The reference lets setAnswerer() assign through it.
    static std::shared_ptr<Answerer> current;
    return current;
}

std::shared_ptr<Answerer> &defaultAnswerer()
{
    static std::shared_ptr<Answerer> fallback;
    return fallback;
}

// Returns a shared_ptr by value: the caller's temporary keeps the answerer alive until its call
// ends, even if the box's own handling installs another. The NoDialogs is stored in the default
// slot, so later calls reuse it.
std::shared_ptr<Answerer> current()
{
    if (const std::shared_ptr<Answerer> &answerer = installed())
        return answerer;
    std::shared_ptr<Answerer> &fallback = defaultAnswerer();
    if (!fallback)
        fallback = std::make_shared<NoDialogs>();
    return fallback;
}

void logUnshown(const char *kind, const QString &caption, const QString &text)
{
    // Caption and text go in as arguments, not as the format, so a percent sign in them is printed
    // as it is.
    qWarning("%s not shown (no windows): %s: %s", kind, qUtf8Printable(caption), qUtf8Printable(text));
}

} // namespace

Answerer::~Answerer() = default;

FileResult Answerer::file(const FileRequest &)
{
    return {};
}

// The order prefers the answer that commits to least: Ok with Cancel gives Cancel, Yes with No
// gives No, Retry with Ignore gives Retry. An empty set gives Ok.
Button fallbackAnswer(Buttons buttons)
{
    for (Button b :
         {Button::Cancel, Button::No, Button::Abort, Button::Ok, Button::Yes, Button::Retry, Button::Ignore})
        if (buttons.testFlag(b))
            return b;
    return Button::Ok;
}

// `done` may be empty. `context` is not needed here because the callback runs within the call; an
// override that answers later has to watch it itself.
void Answerer::notice(const MessageRequest &request, QObject *, std::function<void(Button)> done)
{
    const Button pressed = message(request);
    if (done)
        done(pressed);
}

Button NoDialogs::message(const MessageRequest &request)
{
    logUnshown("message box", request.caption, request.text);
    return fallbackAnswer(request.buttons);
}

InputResult NoDialogs::input(const InputRequest &request)
{
    logUnshown("input box", request.caption, request.prompt);
    return {};
}

LoginResult NoDialogs::login(const LoginRequest &request)
{
    logUnshown("log-in box", request.caption, request.hint);
    return {};
}

FileResult NoDialogs::file(const FileRequest &request)
{
    logUnshown("file dialog", request.caption, request.directory);
    return {};
}

void setDefaultAnswerer(std::shared_ptr<Answerer> answerer)
{
    // A null pointer is simply stored; current() replaces it with NoDialogs at the next box.
    defaultAnswerer() = std::move(answerer);
}

void setAnswerer(std::unique_ptr<Answerer> answerer)
{
    installed() = std::move(answerer);
}

// The reference owns nothing: it stays valid only while this answerer remains in its slot, so do
// not keep it across setAnswerer() or setDefaultAnswerer().
Answerer &answerer()
{
    return *current();
}

void Dialogs::noticeBox(const MessageRequest &request, QObject *context, std::function<void(Button)> done)
{
    MessageRequest r = request;
    // An empty button set would leave a box with nothing to press, so it becomes Ok, as in
    // messageBox(). The copy is there because the request is const.
    if (!r.buttons)
        r.buttons = Button::Ok;
    current()->notice(r, context, std::move(done));
}

Button Dialogs::messageBox(const QString &caption, const QString &text, Buttons buttons, Icon icon,
                           bool topMost, Button defaultButton)
{
    MessageRequest request;
    request.caption = caption;
    request.text = text;
    request.buttons = buttons ? buttons : Buttons(Button::Ok);
    request.icon = icon;
    request.topMost = topMost;
    request.defaultButton = defaultButton;
    return current()->message(request);
}

QString Dialogs::inputBox(const QString &caption, const QString &prompt, const QString &defaultText, bool *ok,
                          Echo echo)
{
    // The braces fill the request by position, here and in the calls below, so the field order of
    // the request structs matters.
    const InputResult result = current()->input({caption, prompt, defaultText, echo});
    // Written for both outcomes: it is the only way to tell a confirmed empty text from a
    // cancelled box.
    if (ok)
        *ok = result.ok;
    return result.ok ? result.text : QString();
}

ChoiceResult Answerer::choice(const ChoiceRequest &)
{
    return {};
}

ChoiceResult Dialogs::choice(const QString &caption, const QStringList &items, int currentItem)
{
    return current()->choice({caption, items, currentItem});
}

LoginResult Dialogs::loginBox(const QString &caption, const QString &hint, const QStringList &names)
{
    return current()->login({caption, hint, names});
}

QString Dialogs::openFileName(const QString &caption, const QString &directory, const QStringList &filters)
{
    const FileResult r = current()->file({FileRequest::Kind::Open, caption, directory, filters, {}});
    return r.ok ? r.path : QString();
}

QString Dialogs::saveFileName(const QString &caption, const QString &directory, const QStringList &filters,
                              const QString &defaultSuffix)
{
    const FileResult r =
        current()->file({FileRequest::Kind::Save, caption, directory, filters, defaultSuffix});
    if (!r.ok)
        return QString();
    // The real dialog adds the suffix itself; a scripted name gets it the same way.
    if (!defaultSuffix.isEmpty() && QFileInfo(r.path).suffix().isEmpty())
        return r.path + QLatin1Char('.') + defaultSuffix;
    // With the default suffix "txt", "report" became "report.txt" above, while "report.csv"
    // already has a suffix and comes back unchanged.
    return r.path;
}

QString Dialogs::folderName(const QString &caption, const QString &directory)
{
    const FileResult r = current()->file({FileRequest::Kind::Folder, caption, directory, {}, {}});
    return r.ok ? r.path : QString();
}

} // namespace ui
