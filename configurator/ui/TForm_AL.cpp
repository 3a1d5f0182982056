/*
 * Keeps a working copy of the reserve addresses as text and edits it one row at a time, apart from
 * the image. Navigator buttons open the line edit for a new or an existing row, and post moves its
 * text into the list; refresh then rebuilds the grid and the count from that list. Closing,
 * through done or closeEvent, runs FormClose, which settles a pending edit and writes the list
 * into the image if the user agrees. Clearing the list, by contrast, reaches the image at once.
 */
#include "configurator/ui/TForm_AL.h"

#include "configurator/core/Image.h"
#include "configurator/core/ObjectRules.h"
#include "configurator/ui/Widgets.h"
#include "platform/ui/Dialogs.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillon
{

namespace
{
const QString ListCaption = QStringLiteral("Список IP-адресов резервных СИ");
const QString RowCaption = QStringLiteral("Запись IP - адреса");
} // namespace

TForm_AL::TForm_AL(ConfigImage &image, QWidget *parent) : QDialog(parent), image_(image)
{
    setObjectName(QStringLiteral("Form_AL"));
    setWindowTitle(ListCaption);
    auto *layout = new QVBoxLayout(this);
    TrGrid = new QListWidget(this);
    TrGrid->setObjectName(QStringLiteral("TrGrid"));
    layout->addWidget(TrGrid);
    TrNav = new Navigator(QStringLiteral("TrNav"),
                          {NavButton::First, NavButton::Prior, NavButton::Next, NavButton::Last,
                           NavButton::Insert, NavButton::Delete, NavButton::Edit, NavButton::Post,
                           NavButton::Cancel},
                          this);
    connect(TrNav, &Navigator::clicked, this, [this](NavButton b) { navClicked(b); });
    layout->addWidget(TrNav);
    TrnIP = new QLineEdit(this);
    TrnIP->setObjectName(QStringLiteral("TrnIP"));
    TrnIP->setEnabled(false);
    // The filter limits characters and length only; whether the text forms an address is checked
    // in post.
    installCharFilter(TrnIP, addressKeyAllowed, 20);
    layout->addWidget(TrnIP);
    TrCnt = new QLabel(this);
    TrCnt->setObjectName(QStringLiteral("TrCnt"));
    layout->addWidget(TrCnt);
    Button1 = new QPushButton(QStringLiteral("Очистить список"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    layout->addWidget(Button1);
}

void TForm_AL::setAddresses(const QStringList &addresses)
{
    TrListDB_ = addresses;
    editing_ = inserting_ = false;
    TrnIP->setEnabled(false);
    refresh();
}

void TForm_AL::refresh()
{
    // Read before clear, which resets the current row. Deleting the last of three addresses leaves
    // row 2 against a size of 2, and the clamp selects row 1; no selection (-1) becomes row 0. An
    // empty list is skipped because the clamp's upper bound would fall below its lower one.
    const int row = TrGrid->currentRow();
    TrGrid->clear();
    TrGrid->addItems(TrListDB_);
    if (!TrListDB_.isEmpty())
        TrGrid->setCurrentRow(std::clamp(row, 0, int(TrListDB_.size()) - 1));
    TrCnt->setText(QString::number(TrListDB_.size()));
}

void TForm_AL::showModal()
{
    // Rearmed for each showing: left set by the previous close, it would let the window close
    // without the save question.
    closingHandled_ = false;
    setWindowModality(Qt::ApplicationModal);
    show();
    FormActivate();
}

void TForm_AL::FormActivate()
{
    refresh();
    if (!TrListDB_.isEmpty())
        TrGrid->setCurrentRow(0);
}

bool TForm_AL::TrListDBBeforeInsert()
{
    if (TrListDB_.size() >= ReserveSlots) {
        ui::Dialogs::messageBox(RowCaption, QStringLiteral("Превышение допустимого числа IP - адресов"),
                                ui::Button::Ok, ui::Icon::Error, true);
        return false;
    }
    return true;
}

bool TForm_AL::post()
{
    if (!editing_)
        return true;
    const QString text = TrnIP->text().trimmed();
    // A result of 0 counts as malformed, so an address whose value is 0 is refused too.
    if (StrToIp(text) == 0) {
        ui::Dialogs::messageBox(RowCaption, QStringLiteral("Нарушен формат IP-адреса"), ui::Button::Ok,
                                ui::Icon::Error, true);
        return false; // stays in edit, so the address can be mended or the row cancelled
    }
    if (inserting_)
        TrListDB_.push_back(text);
    else if (TrGrid->currentRow() >= 0)
        TrListDB_[TrGrid->currentRow()] = text;
    // Worked out before the flags are cleared and the grid is rebuilt: an insert into three
    // addresses ends at index 3, while refresh alone would keep the old row.
    const int at = inserting_ ? int(TrListDB_.size()) - 1 : TrGrid->currentRow();
    editing_ = inserting_ = false;
    TrnIP->setEnabled(false);
    refresh();
    TrGrid->setCurrentRow(at);
    return true;
}

void TForm_AL::cancel()
{
    // The list needs no undoing, as an edit reaches it only in post.
    editing_ = inserting_ = false;
    TrnIP->clear();
    TrnIP->setEnabled(false);
}

void TForm_AL::navClicked(NavButton b)
{
    const int row = TrGrid->currentRow();
    switch (b) {
    case NavButton::First:
        TrGrid->setCurrentRow(0);
        break;
    case NavButton::Prior:
        TrGrid->setCurrentRow(std::max(0, row - 1));
        break;
    case NavButton::Next:
        TrGrid->setCurrentRow(std::min(int(TrListDB_.size()) - 1, row + 1));
        break;
    case NavButton::Last:
        TrGrid->setCurrentRow(int(TrListDB_.size()) - 1);
        break;
    case NavButton::Insert:
        // The pending edit is settled before the count is checked, because posting an insert adds
        // a row: 79 addresses and a pending insert make 80, and the new insert is then refused. A
        // malformed pending address keeps its edit open.
        if (editing_ && !post())
            return;
        if (!TrListDBBeforeInsert())
            return;
        editing_ = inserting_ = true;
        TrnIP->clear();
        TrnIP->setEnabled(true);
        TrnIP->setFocus();
        break;
    case NavButton::Edit:
        if (row < 0)
            return;
        editing_ = true;
        inserting_ = false;
        TrnIP->setText(TrListDB_[row]);
        TrnIP->setEnabled(true);
        break;
    case NavButton::Post:
        post();
        break;
    case NavButton::Cancel:
        cancel();
        break;
    case NavButton::Delete:
        // An open edit is dropped first, since the row it would be posted to may be gone or
        // shifted after the removal.
        cancel();
        if (row >= 0) {
            TrListDB_.removeAt(row);
            refresh();
        }
        break;
    }
}

void TForm_AL::Button1Click()
{
    const ui::Button answer =
        ui::Dialogs::messageBox(ListCaption, QStringLiteral("Очистить список?"),
                                ui::Button::Yes | ui::Button::No, ui::Icon::Question, true, ui::Button::No);
    if (answer == ui::Button::Yes) {
        cancel();
        TrListDB_.clear();
    }
    // Either way the image holds no reserve server until the list is saved again.
    image_.zeroReserve();
    refresh();
}

void TForm_AL::FormClose()
{
    // A pending edit that post refuses is dropped after its error box, so it does not hold up the
    // closing.
    if (editing_ && !post())
        cancel();
    const ui::Button answer =
        ui::Dialogs::messageBox(ListCaption, QStringLiteral("Сохранить список?"),
                                ui::Button::Yes | ui::Button::No, ui::Icon::Question, true);
    if (answer != ui::Button::Yes)
        return;
    QList<quint32> addresses;
    for (const QString &text : TrListDB_)
        addresses.push_back(StrToIp(text));
    image_.setReserveAddresses(addresses);
}

void TForm_AL::done(int result)
{
    if (!closingHandled_ && isVisible()) {
        closingHandled_ = true;
        FormClose();
    }
    QDialog::done(result);
}

void TForm_AL::closeEvent(QCloseEvent *event)
{
    // QDialog::closeEvent goes on to done through reject, so the flag, set before the questions,
    // keeps FormClose from running twice for one close.
    if (!closingHandled_ && isVisible()) {
        closingHandled_ = true;
        FormClose();
    }
    QDialog::closeEvent(event);
}

} // namespace quillon
