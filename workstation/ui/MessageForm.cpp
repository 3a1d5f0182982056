/*
 * Shows a list of lines as read-only text in a dialog that its OK button closes. The lines are
 * joined with newlines on the way in and split at them on the way out, and each showing starts at
 * the top of the text.
 */
#include "workstation/ui/MessageForm.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace ws
{

TMessageForm::TMessageForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("MessageForm"));
    setWindowTitle(QStringLiteral("Дополнительно"));
    auto *l = new QVBoxLayout(this);
    Memo = new QPlainTextEdit;
    Memo->setObjectName(QStringLiteral("Memo"));
    Memo->setReadOnly(true);
    l->addWidget(Memo);
    auto *ok = new QPushButton(QStringLiteral("OK"));
    ok->setObjectName(QStringLiteral("OkBtn"));
    l->addWidget(ok, 0, Qt::AlignRight);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    resize(420, 260);
}

void TMessageForm::setLines(const QStringList &lines)
{
    Memo->clear();
    Memo->setPlainText(lines.join(QLatin1Char('\n')));
}

QStringList TMessageForm::lines() const
{
    // An empty memo gives a list with one empty string, not an empty list, because splitting an
    // empty text yields one part.
    return Memo->toPlainText().split(QLatin1Char('\n'));
}

void TMessageForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    Memo->moveCursor(QTextCursor::Start);
    Memo->verticalScrollBar()->setValue(0);
}

} // namespace ws
