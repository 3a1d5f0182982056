#pragma once
// The operator registration (TRegUserForm, modeless, on top: who works at the workstation) and the
// level log-in of the workstation's actions (TAdmRegUserForm, modal: closing, settings,
// observation). Both offer the operators of VeskUsers, check the typed password against the stored
// hash, write the operator journal and set CurrentOperator.
//
// While the real dialogs are in use (ui::QtAnswerer) the forms are windows of their own. Otherwise
// the dialog service answers them as it answers the platform's log-in box: a scripted answerer
// ("login <name> <password>", "cancel-login"; the name must be one the form lists) or the answerer
// of a run nobody sees. The boxes go to STATION_DIALOG_LOG like every box; no password does.
#include <QDateTime>
#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace sys
{
class KeyboardLayouts;
}

namespace ws
{

enum class LoginCheck;

// What both dialogs share: the list, the password edit and the two buttons, the keyboard layout,
// the check of a password.
class TRegDialog : public QDialog
{
    Q_OBJECT
public:
    QComboBox *UsersListBox;
    QLineEdit *Password;
    QPushButton *PasInBtn, *PasCancelBtn;
    QLabel *UserLabel, *PasswordLabel;

    // The main window's keyboard layouts (switched to the first layout while the dialog is up).
    std::function<sys::KeyboardLayouts *()> layouts;
    // The names offered, in their order.
    QStringList names() const;
    // The drop-down lines of the list (at most 10).
    int dropDownCount() const;

    // Choosing a name empties and focuses the password.
    void UsersListBoxChange();

protected:
    TRegDialog(const QString &objectName, const QString &userLabel, QWidget *parent);
    // Fills the list with the operators of at least `minLevel` (0: all), first one shown, password
    // emptied; switches the keyboard to the first layout, remembering the active one.
    void prepare(int minLevel);
    // Switches back to the remembered layout (once per prepare).
    void restoreLayout();
    // Checks the typed password of the chosen operator; a stored value that is no hash is logged.
    LoginCheck check(int minLevel);
    // The refusal: the box under `caption`, the password emptied and focused.
    void refuse(const QString &caption);
    // Chooses `name` from the list (a scripted answer).
    void choose(const QString &name);
    // Whether a script answers the dialog, and whether the real window is shown.
    static bool scripted();
    static bool ownWindow();
    bool eventFilter(QObject *watched, QEvent *event) override;
    virtual void enterPressed() = 0;

private:
    bool layoutSwitched_ = false;
};

class TRegUserForm : public TRegDialog
{
    Q_OBJECT
public:
    explicit TRegUserForm(QWidget *parent = nullptr);

    // Shows the dialog without waiting (on top); a script answers it at once: a refused log-in is
    // asked again, a cancelled one leaves the dialog open and is not asked again.
    void Open();
    void FormShow();
    // "Ввод": true when the operator is registered (the dialog then closes).
    bool PasInBtnClick();
    // "Отказ": closes only after a registration.
    void PasCancelBtnClick();
    bool registered() const { return registered_; }

    // The main window: FolderBar panel 3, the problem grid's focus, the window enabled.
    std::function<void(const QString &name, const QDateTime &when)> onRegistered;
    std::function<void()> onClosed;

protected:
    void enterPressed() override { PasInBtnClick(); }
    void reject() override { PasCancelBtnClick(); }
    void closeEvent(QCloseEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    bool registered_ = false;
};

class TAdmRegUserForm : public TRegDialog
{
    Q_OBJECT
public:
    explicit TAdmRegUserForm(QWidget *parent = nullptr);

    // The log-in at least at `level` for `purpose` under `caption` (the purpose when empty): 1 after
    // a log-in, 2 after "Отказ". Modal.
    int Execute(const QString &caption, int level, const QString &purpose);
    // "Ввод" and "Отказ" of the open dialog.
    bool PasInBtnClick();
    void PasCancelBtnClick();

    int level() const { return tag_; }
    QString purpose() const { return hint_; }

protected:
    void enterPressed() override { PasInBtnClick(); }
    void reject() override { PasCancelBtnClick(); }

private:
    int tag_ = 1;
    QString hint_ = QStringLiteral("закрытие приложения");
    int result_ = 2;
};

// The level log-in of an action, through the main window's TAdmRegUserForm: true after a log-in.
// `caption` empty: the purpose.
bool AdmRegUserLogin(const QString &caption, int level, const QString &purpose);

} // namespace ws
