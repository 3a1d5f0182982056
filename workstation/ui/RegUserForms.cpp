/*
 * Two log-in dialogs on a common base, each taking the same path: prepare() fills the list and
 * switches the keyboard, check() decides, and a refusal leaves the dialog ready for another try.
 * An accepted log-in writes the journal and sets CurrentOperator. The modeless form reports
 * through its callbacks, the modal one through result_, which Execute returns. Answers from the
 * dialog service are put into the same widgets and go through the same button handlers as typed
 * ones. The layoutSwitched_ flag pairs a keyboard switch with a single restore, however many paths
 * ask for it.
 */
#include "workstation/ui/RegUserForms.h"

#include "platform/sys/Clock.h"
#include "platform/sys/KeyboardLayouts.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/QtDialogs.h"
#include "platform/ui/ScriptedAnswerer.h"
#include "workstation/data/Boxes.h"
#include "workstation/data/Globals.h"
#include "workstation/data/Registration.h"
#include "workstation/data/WorkStDataModule.h"
#include "workstation/ui/AForm.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

namespace ws
{

namespace
{

constexpr int MaxDropDownLines = 10;

// Also handed to AppendUserLogin as its error callback. Without the data module the message is
// dropped.
void logError(const QString &message)
{
    if (WorkStDataModule)
        WorkStDataModule->LogError(message);
}

} // namespace

// ---- TRegDialog ----------------------------------------------------------------------------------

TRegDialog::TRegDialog(const QString &objectName, const QString &userLabel, QWidget *parent) : QDialog(parent)
{
    setObjectName(objectName);
    setWindowTitle(QStringLiteral("Регистрация"));
    auto *grid = new QGridLayout(this);
    UserLabel = new QLabel(userLabel);
    UserLabel->setObjectName(QStringLiteral("UserLabel"));
    UsersListBox = new QComboBox;
    UsersListBox->setObjectName(QStringLiteral("UsersListBox"));
    UsersListBox->setEditable(false); // only the listed names
    PasswordLabel = new QLabel(QStringLiteral("Пароль     :"));
    PasswordLabel->setObjectName(QStringLiteral("PasswordLabel"));
    Password = new QLineEdit;
    Password->setObjectName(QStringLiteral("Password"));
    Password->setEchoMode(QLineEdit::Password);
    Password->setStyleSheet(QStringLiteral("lineedit-password-character: 42;")); // "*"
    // The filter sees Enter before the line edit does, and eventFilter turns it into
    // enterPressed().
    Password->installEventFilter(this);
    PasInBtn = new QPushButton(QStringLiteral("Ввод"));
    PasInBtn->setObjectName(QStringLiteral("PasInBtn"));
    PasInBtn->setAutoDefault(false);
    PasCancelBtn = new QPushButton(QStringLiteral("Отказ"));
    PasCancelBtn->setObjectName(QStringLiteral("PasCancelBtn"));
    PasCancelBtn->setAutoDefault(false);
    grid->addWidget(UserLabel, 0, 0);
    grid->addWidget(UsersListBox, 0, 1);
    grid->addWidget(PasswordLabel, 1, 0);
    grid->addWidget(Password, 1, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(PasInBtn);
    buttons->addWidget(PasCancelBtn);
    grid->addLayout(buttons, 2, 0, 1, 2);
    // The activated signal comes from a choice by the user, not from setCurrentIndex. That is why
    // prepare() and choose() empty the password themselves.
    connect(UsersListBox, &QComboBox::activated, this, [this](int) { UsersListBoxChange(); });
}

QStringList TRegDialog::names() const
{
    QStringList out;
    for (int i = 0; i < UsersListBox->count(); ++i)
        out << UsersListBox->itemText(i);
    return out;
}

int TRegDialog::dropDownCount() const
{
    return UsersListBox->maxVisibleItems();
}

void TRegDialog::UsersListBoxChange()
{
    Password->clear();
    Password->setFocus();
}

void TRegDialog::prepare(int minLevel)
{
    // The flag keeps a second prepare() without a restore between from remembering again: the
    // active layout would by then be the first one, and the dispatcher's own would be lost.
    if (!layoutSwitched_ && layouts && layouts()) {
        sys::KeyboardLayouts *kl = layouts();
        kl->remember();
        kl->activate(0);
        layoutSwitched_ = true;
    }
    QStringList list;
    try {
        if (WorkStDataModule && WorkStDataModule->WorkStDB)
            list = OperatorNames(WorkStDataModule->WorkStDB, minLevel);
    } catch (const std::exception &e) {
        // The dialog opens all the same, with an empty list that refuses every log-in.
        logError(QStringLiteral("VeskUsers: ") + QString::fromLocal8Bit(e.what()));
    }
    UsersListBox->clear();
    UsersListBox->addItems(list);
    // No names give 1 line, 4 names give 4, and 25 names give 10 with scrolling.
    UsersListBox->setMaxVisibleItems(std::clamp(int(list.size()), 1, MaxDropDownLines));
    // With index -1 check() passes an empty name.
    UsersListBox->setCurrentIndex(list.isEmpty() ? -1 : 0);
    Password->clear();
}

void TRegDialog::restoreLayout()
{
    if (!layoutSwitched_)
        return;
    // Cleared before the restore, so a further call does nothing. This happens on a registration,
    // where hide() restores through hideEvent and PasInBtnClick then calls again.
    layoutSwitched_ = false;
    if (layouts && layouts())
        layouts()->restore();
}

// Starts from Refused and changes only by the answer of CheckOperatorLogin, so a missing database
// or an exception refuses the log-in. NotAHash is passed on after logging; the callers accept
// nothing but Accepted, so it refuses as well.
LoginCheck TRegDialog::check(int minLevel)
{
    const QString name = UsersListBox->currentIndex() >= 0 ? UsersListBox->currentText() : QString();
    LoginCheck result = LoginCheck::Refused;
    try {
        if (WorkStDataModule && WorkStDataModule->WorkStDB)
            result =
                CheckOperatorLogin(WorkStDataModule->WorkStDB, names(), name, Password->text(), minLevel);
    } catch (const std::exception &e) {
        logError(QStringLiteral("VeskUsers: ") + QString::fromLocal8Bit(e.what()));
        result = LoginCheck::Refused;
    }
    if (result == LoginCheck::NotAHash)
        logError(QStringLiteral("Регистрация: пароль оператора \"%1\" хранится не в виде хеша; вход отклонен "
                                "(пароли преобразует сервер при запуске)")
                     .arg(name));
    return result;
}

void TRegDialog::refuse(const QString &caption)
{
    Box(caption, QString::fromUtf8(PasswordRefused), ui::Button::Ok, ui::Icon::Warning, true);
    Password->clear();
    Password->setFocus();
}

// A name that is not listed in exactly this case gives index -1, and check() then runs with an
// empty name instead of the operator shown before.
void TRegDialog::choose(const QString &name)
{
    UsersListBox->setCurrentIndex(UsersListBox->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive));
    Password->clear();
}

// Not the opposite of ownWindow(): an answerer that is neither the scripted one nor the Qt one
// makes both false.
bool TRegDialog::scripted()
{
    return dynamic_cast<ui::ScriptedAnswerer *>(&ui::answerer()) != nullptr;
}

bool TRegDialog::ownWindow()
{
    return dynamic_cast<ui::QtAnswerer *>(&ui::answerer()) != nullptr;
}

bool TRegDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Password && event->type() == QEvent::KeyPress) {
        const QString text = static_cast<QKeyEvent *>(event)->text();
        if (text == QLatin1String("\r") || text == QLatin1String("\n")) {
            enterPressed();
            // Swallowing the key keeps the line edit and the dialog from handling the same Enter a
            // second time.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// ---- TRegUserForm --------------------------------------------------------------------------------

TRegUserForm::TRegUserForm(QWidget *parent)
    : TRegDialog(QStringLiteral("RegUserForm"), QStringLiteral("Оператор :"), parent)
{
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setModal(false);
    connect(PasInBtn, &QPushButton::clicked, this, [this] { PasInBtnClick(); });
    connect(PasCancelBtn, &QPushButton::clicked, this, &TRegUserForm::PasCancelBtnClick);
}

void TRegUserForm::FormShow()
{
    prepare(0);
}

void TRegUserForm::Open()
{
    // An already visible form is only raised, so the chosen name and a half-typed password survive
    // another Open().
    if (!isVisible())
        FormShow();
    show();
    raise();
    if (!scripted())
        return;
    for (;;) {
        const ui::LoginResult r =
            ui::Dialogs::loginBox(windowTitle(), QStringLiteral("Регистрация оператора"), names());
        if (!r.ok)
            return; // the dialog stays open; the script is not asked again
        choose(r.userName);
        Password->setText(r.password);
        // Runs the full handler, box and journal included; a refusal returns false and leads to
        // the next question of the loop.
        if (PasInBtnClick())
            return;
    }
}

// The password is emptied as soon as it has been checked, before the journal and the callbacks
// run.
bool TRegUserForm::PasInBtnClick()
{
    if (check(0) != LoginCheck::Accepted) {
        refuse(QStringLiteral("Регистрация оператора"));
        return false;
    }
    const QString name = UsersListBox->currentText();
    Password->clear();
    if (WorkStDataModule && WorkStDataModule->WorkStDB)
        AppendUserLogin(*WorkStDataModule->WorkStDB, name, 2, QStringLiteral("Регистрация"), logError);
    CurrentOperator = name;
    // Must come before hide(): hiding a visible form runs hideEvent at once, so onClosed fires
    // before onRegistered and can already see registered() true and the new CurrentOperator.
    registered_ = true;
    const QDateTime now = sys::Clock::now();
    hide();
    restoreLayout();
    // The dispatcher goes on typing in the main window.
    if (QWidget *main = parentWidget())
        main->activateWindow();
    if (onRegistered)
        onRegistered(name, now);
    return true;
}

// Reached from the button and, through reject(), from Escape, so neither closes the form too
// early.
void TRegUserForm::PasCancelBtnClick()
{
    // The workstation is never left without a registered operator.
    if (registered_)
        hide();
}

void TRegUserForm::closeEvent(QCloseEvent *event)
{
    // Covers the close button of the window frame. After a registration the base class calls
    // reject(), which hides the form through PasCancelBtnClick.
    if (!registered_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Hiding by any path ends here, so the password and the keyboard layout are cleaned up in one
// place.
void TRegUserForm::hideEvent(QHideEvent *event)
{
    QDialog::hideEvent(event);
    Password->clear();
    restoreLayout();
    if (onClosed)
        onClosed();
}

// ---- TAdmRegUserForm -----------------------------------------------------------------------------

TAdmRegUserForm::TAdmRegUserForm(QWidget *parent)
    : TRegDialog(QStringLiteral("AdmRegUserForm"), QStringLiteral("Пользователь:"), parent)
{
    setModal(true);
    connect(PasInBtn, &QPushButton::clicked, this, [this] { PasInBtnClick(); });
    connect(PasCancelBtn, &QPushButton::clicked, this, &TAdmRegUserForm::PasCancelBtnClick);
}

int TAdmRegUserForm::Execute(const QString &caption, int level, const QString &purpose)
{
    // The dialog keeps one level, purpose and result. A nested call would overwrite those of the
    // log-in still running, so it is answered as a cancelled one.
    if (isVisible())
        return 2; // one level log-in at a time
    tag_ = level;
    hint_ = purpose;
    setToolTip(purpose);
    setWindowTitle(caption.isEmpty() ? purpose : caption);
    // Preset to cancelled, so a result left over from an earlier log-in cannot count for this one.
    result_ = 2;
    prepare(tag_);
    if (ownWindow()) {
        // Blocks in a nested event loop until PasInBtnClick or PasCancelBtnClick calls done().
        exec();
    } else {
        // The dialog service answers: a script, or the answerer of a run nobody sees.
        for (;;) {
            const ui::LoginResult r = ui::Dialogs::loginBox(windowTitle(), hint_, names());
            // A cancelled answer leaves result_ at 2. A refused one repeats the question with the
            // same list.
            if (!r.ok)
                break;
            choose(r.userName);
            Password->setText(r.password);
            if (PasInBtnClick())
                break;
        }
    }
    // Common end of both routes. This form has no hideEvent of its own, so the cleanup has to
    // happen here.
    Password->clear();
    restoreLayout();
    return result_;
}

bool TAdmRegUserForm::PasInBtnClick()
{
    if (check(tag_) != LoginCheck::Accepted) {
        refuse(hint_);
        return false;
    }
    const QString name = UsersListBox->currentText();
    Password->clear();
    // The level asked for and the purpose go into the journal, so the entry tells what the log-in
    // was for.
    if (WorkStDataModule && WorkStDataModule->WorkStDB)
        AppendUserLogin(*WorkStDataModule->WorkStDB, name, tag_, hint_, logError);
    CurrentOperator = name;
    result_ = 1;
    // When the dialog service answers, no window is open and there is nothing for done() to close;
    // result_ alone carries the outcome.
    if (isVisible())
        done(1);
    return true;
}

void TAdmRegUserForm::PasCancelBtnClick()
{
    result_ = 2;
    if (isVisible())
        done(2);
}

// Without a main window or its form nobody can log in, and the action counts as not permitted.
bool AdmRegUserLogin(const QString &caption, int level, const QString &purpose)
{
    if (!A_Form || !A_Form->AdmRegUserForm)
        return false;
    return A_Form->AdmRegUserForm->Execute(caption, level, purpose) == 1;
}

} // namespace ws
