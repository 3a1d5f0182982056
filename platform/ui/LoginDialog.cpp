/*
 * Builds a log-in form with a fixed list of users and a masked password entry. The two buttons end
 * the dialog through accept() and reject(), and the caller reads the chosen name and the password
 * from it afterwards. Nothing is verified here. The widgets are children of the dialog and are
 * destroyed with it.
 */
#include "platform/ui/LoginDialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ui
{

LoginDialog::LoginDialog(const QString &caption, const QString &hint, const QStringList &names,
                         QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(caption);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setToolTip(hint);

    m_users = new QComboBox(this);
    m_users->setObjectName(QStringLiteral("UsersListBox"));
    m_users->setEditable(false);
    m_users->setMaxVisibleItems(10);
    m_users->addItems(names);
    // With no names the index is -1, and userName() then returns an empty text.
    m_users->setCurrentIndex(names.isEmpty() ? -1 : 0);

    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("Password"));
    m_password->setEchoMode(QLineEdit::Password);

    m_enter = new QPushButton(QStringLiteral("Ввод"), this);
    m_enter->setObjectName(QStringLiteral("PasInBtn"));
    m_enter->setDefault(true); // Enter in the password entry presses it
    m_cancel = new QPushButton(QStringLiteral("Отказ"), this);
    m_cancel->setObjectName(QStringLiteral("PasCancelBtn"));

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Пользователь:"), m_users);
    form->addRow(QStringLiteral("Пароль:"), m_password);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_enter);
    buttons->addWidget(m_cancel);
    auto *layout = new QVBoxLayout(this);
    // Without a hint no label is created, so the form starts at the top with no empty row.
    if (!hint.isEmpty()) {
        auto *hintLabel = new QLabel(hint, this);
        hintLabel->setObjectName(QStringLiteral("Hint"));
        layout->addWidget(hintLabel);
    }
    layout->addLayout(form);
    layout->addLayout(buttons);

    connect(m_enter, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // `activated` comes only from a choice by the user, not from setCurrentIndex(). A password
    // typed for the previous user is dropped, and the entry is ready for the new one.
    connect(m_users, &QComboBox::activated, this, [this] {
        m_password->clear();
        m_password->setFocus();
    });
    // A user is already preselected, so typing can start with the password.
    m_password->setFocus();
}

QString LoginDialog::userName() const
{
    return m_users->currentText();
}

QString LoginDialog::password() const
{
    // The echo mode masks only the display; this is the text as typed.
    return m_password->text();
}

} // namespace ui
