/*
 * Turns each kind of request into a real Qt box and its outcome into a plain result. Each request
 * method first asks whether widgets can exist; without a QApplication it logs the request and
 * answers as cancelled, so nothing waits. The two message paths share one set-up and one reading
 * of the pressed button, both driven by a single table: message() blocks in exec(), while notice()
 * returns at once and hands the answer to a callback later. The last function makes these boxes
 * and the real sound player the defaults.
 */
#include "platform/ui/QtDialogs.h"

#include "platform/ui/LoginDialog.h"
#include "platform/ui/QtSound.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <utility>

namespace ui
{

namespace
{

// A QCoreApplication or QGuiApplication is not enough: creating a widget without a QApplication
// aborts the program. The cast also gives null when no application object exists yet.
bool canShowWindows()
{
    return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr;
}

void logUnshown(const char *kind, const QString &caption, const QString &text)
{
    qWarning("%s not shown (no window system): %s: %s", kind, qUtf8Printable(caption), qUtf8Printable(text));
}

// One row ties a button to Qt's own and to its label. setUpMessageBox() reads it one way and
// pressedButton() the other, so a button missing here is neither shown nor recognised.
struct ButtonMap {
    Button button;
    QMessageBox::StandardButton standard;
    const char *text;
};

// Order of the buttons in a box, with the texts of the Russian system boxes.
constexpr ButtonMap buttonMap[] = {
    {Button::Ok, QMessageBox::Ok, "ОК"},
    {Button::Yes, QMessageBox::Yes, "Да"},
    {Button::No, QMessageBox::No, "Нет"},
    {Button::Abort, QMessageBox::Abort, "Прервать"},
    {Button::Retry, QMessageBox::Retry, "Повторить"},
    {Button::Ignore, QMessageBox::Ignore, "Пропустить"},
    {Button::Cancel, QMessageBox::Cancel, "Отмена"},
};

QMessageBox::Icon messageIcon(Icon icon)
{
    switch (icon) {
    case Icon::Information:
        return QMessageBox::Information;
    case Icon::Warning:
        return QMessageBox::Warning;
    case Icon::Error:
        return QMessageBox::Critical;
    case Icon::Question:
        return QMessageBox::Question;
    case Icon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

// The programs' texts break lines with CR LF, LF CR or a lone CR; a Qt box wants LF.
QString displayText(QString text)
{
    // CR LF must go first: were lone CRs replaced before it, "a\r\nb" would become "a\n\nb", with
    // an empty line between. Only single CRs are left for the third pass.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1String("\n\r"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// Fills `box` as the request says; returns the offered buttons.
Buttons setUpMessageBox(QMessageBox &box, const MessageRequest &request)
{
    // A request without buttons gets Ok. The returned set includes that substitute, which
    // pressedButton() needs to recognise the click.
    const Buttons buttons = request.buttons ? request.buttons : Buttons(Button::Ok);
    box.setWindowTitle(request.caption);
    box.setText(displayText(request.text));
    box.setIcon(messageIcon(request.icon));
    if (request.topMost)
        box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    QPushButton *firstButton = nullptr;
    QPushButton *defaultButton = nullptr;
    QPushButton *escapeButton = nullptr;
    for (const ButtonMap &m : buttonMap) {
        if (!buttons.testFlag(m.button))
            continue;
        QPushButton *pushButton = box.addButton(m.standard);
        pushButton->setText(QString::fromUtf8(m.text));
        if (!firstButton)
            firstButton = pushButton;
        if (m.button == request.defaultButton)
            defaultButton = pushButton;
        // Esc or closing the window counts as pressing the fallback button, the same answer
        // pressedButton() gives when no button was clicked.
        if (m.button == fallbackAnswer(buttons))
            escapeButton = pushButton;
    }
    // A default that is None or not offered matches no row, and the first button in table order
    // takes its place: for Yes and No that is Yes.
    box.setDefaultButton(defaultButton ? defaultButton : firstButton);
    box.setEscapeButton(escapeButton);
    return buttons;
}

Button pressedButton(const QMessageBox &box, Buttons buttons)
{
    const auto clicked = box.standardButton(box.clickedButton());
    for (const ButtonMap &m : buttonMap)
        if (m.standard == clicked && buttons.testFlag(m.button))
            return m.button;
    return fallbackAnswer(buttons);
}

} // namespace

Button QtAnswerer::message(const MessageRequest &request)
{
    if (!canShowWindows()) {
        logUnshown("message box", request.caption, request.text);
        return fallbackAnswer(request.buttons);
    }
    QMessageBox box(QApplication::activeWindow());
    const Buttons buttons = setUpMessageBox(box, request);
    box.exec();
    return pressedButton(box, buttons);
}

void QtAnswerer::notice(const MessageRequest &request, QObject *context, std::function<void(Button)> done)
{
    if (!canShowWindows()) {
        logUnshown("message box", request.caption, request.text);
        // There is no box to wait for, so the callback runs before this call returns; callers must
        // be ready for either order.
        if (done)
            done(fallbackAnswer(request.buttons));
        return;
    }
    // A window of its own (no parent that could be closed under it), deleted once answered.
    auto *box = new QMessageBox();
    const Buttons buttons = setUpMessageBox(*box, request);
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (request.topMost)
        box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // The QPointer turns null if the caller's object dies while the box is up, and the callback is
    // then dropped. Without a context the application object takes that place, so the callback can
    // still run.
    const QPointer<QObject> owner(context ? context : QCoreApplication::instance());
    // The box is also the connection's context, so the captured pointer cannot outlive it. The
    // button is read here because the box may be gone by the time the posted callback runs.
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, owner, done = std::move(done)] {
        const Button pressed = pressedButton(*box, buttons);
        // From the event loop, once the box is out of its own signal.
        if (owner && done)
            QTimer::singleShot(0, owner.data(), [done, pressed] { done(pressed); });
    });
    box->show();
    box->raise();
    box->activateWindow();
}

InputResult QtAnswerer::input(const InputRequest &request)
{
    if (!canShowWindows()) {
        logUnshown("input box", request.caption, request.prompt);
        return {};
    }
    QInputDialog dialog(QApplication::activeWindow());
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setWindowTitle(request.caption);
    dialog.setLabelText(displayText(request.prompt));
    dialog.setTextValue(request.defaultText);
    dialog.setTextEchoMode(request.echo == Echo::Password ? QLineEdit::Password : QLineEdit::Normal);
    dialog.setOkButtonText(QStringLiteral("ОК"));
    dialog.setCancelButtonText(QStringLiteral("Отмена"));
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return {true, dialog.textValue()};
}

LoginResult QtAnswerer::login(const LoginRequest &request)
{
    if (!canShowWindows()) {
        logUnshown("log-in box", request.caption, request.hint);
        return {};
    }
    LoginDialog dialog(request.caption, request.hint, request.names, QApplication::activeWindow());
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return {true, dialog.userName(), dialog.password()};
}

FileResult QtAnswerer::file(const FileRequest &request)
{
    if (!canShowWindows()) {
        logUnshown("file dialog", request.caption, request.directory);
        return {};
    }
    QFileDialog dialog(QApplication::activeWindow(), request.caption, request.directory);
    switch (request.kind) {
    case FileRequest::Kind::Open:
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        break;
    case FileRequest::Kind::Save:
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        break;
    case FileRequest::Kind::Folder:
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        break;
    }
    if (!request.filters.isEmpty())
        dialog.setNameFilters(request.filters);
    // Qt appends the suffix to a typed name that has none: "report" with "txt" gives "report.txt".
    if (!request.defaultSuffix.isEmpty())
        dialog.setDefaultSuffix(request.defaultSuffix);
    // The list is tested as well, because constFirst() on an empty list is undefined.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return {true, dialog.selectedFiles().constFirst()};
}

void useWidgetDialogs()
{
    setDefaultAnswerer(std::make_shared<QtAnswerer>());
    // The factory runs only when sound() needs a default, so no audio object is made for a program
    // that stays silent. A sound already installed stays in use.
    setSoundFactory([] { return std::make_unique<QtSound>(); });
}

} // namespace ui
