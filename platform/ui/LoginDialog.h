#pragma once
// The operator log-in box: a drop-down of names (no free typing) and a password entry. It only
// collects the choice; checking the password is the caller's business.
#include <QDialog>
#include <QStringList>

class QComboBox;
class QLineEdit;
class QLabel;
class QPushButton;

namespace ui
{

class LoginDialog : public QDialog
{
public:
    LoginDialog(const QString &caption, const QString &hint, const QStringList &names,
                QWidget *parent = nullptr);

    QString userName() const;
    QString password() const;

    // Widgets by their object names: "UsersListBox", "Password", "PasInBtn", "PasCancelBtn".
    QComboBox *usersList() const { return m_users; }
    QLineEdit *passwordEdit() const { return m_password; }

private:
    QComboBox *m_users;
    QLineEdit *m_password;
    QPushButton *m_enter;
    QPushButton *m_cancel;
};

} // namespace ui
