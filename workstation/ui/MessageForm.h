#pragma once
// "Дополнительно": the additional information of a problem object (its comment, its tariff and
// today's guarding times) in a read-only memo.
#include <QDialog>
#include <QStringList>

class QPlainTextEdit;

namespace ws
{

class TMessageForm : public QDialog
{
    Q_OBJECT
public:
    explicit TMessageForm(QWidget *parent = nullptr);
    // Clears the memo and adds the lines in their order.
    void setLines(const QStringList &lines);
    QStringList lines() const;
    QPlainTextEdit *Memo;

protected:
    // The memo always shows its text from the beginning.
    void showEvent(QShowEvent *event) override;
};

} // namespace ws
