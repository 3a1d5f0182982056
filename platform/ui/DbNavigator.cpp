/*
 * Shows a row of tool buttons for moving through a db::Table and changing its rows. The buttons
 * are built once from a constant list and kept in a map by their enumerator. A user's press and a
 * call from the program both go through click(), which checks the button's state, runs the table
 * action, refreshes the buttons and then emits the signal. An observer on the table also refreshes
 * them when something else moves or changes it, so setTable() has to drop the old registration
 * before it takes a new table.
 */
#include "platform/ui/DbNavigator.h"

#include "platform/db/Error.h"
#include "platform/ui/Dialogs.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QToolButton>

namespace ui
{

namespace
{

struct ButtonLook {
    DbNavigator::Button button;
    const char *name;
    const char *glyph;
    const char *hint;
};

// The order here is the order on the bar from left to right. Each enumerator needs its entry:
// updateButtons() and click() look buttons up with operator[], which would insert a null pointer
// for a missing one and then dereference it.
constexpr ButtonLook looks[] = {
    {DbNavigator::First, "First", "|◀", "Первая запись"},
    {DbNavigator::Prior, "Prior", "◀", "Предыдущая запись"},
    {DbNavigator::Next, "Next", "▶", "Следующая запись"},
    {DbNavigator::Last, "Last", "▶|", "Последняя запись"},
    {DbNavigator::Insert, "Insert", "+", "Добавить запись"},
    {DbNavigator::Delete, "Delete", "−", "Удалить запись"},
    {DbNavigator::Edit, "Edit", "▲", "Изменить запись"},
    {DbNavigator::Post, "Post", "✓", "Сохранить изменения"},
    {DbNavigator::Cancel, "Cancel", "✗", "Отменить изменения"},
    {DbNavigator::Refresh, "Refresh", "↻", "Обновить"},
};

} // namespace

DbNavigator::DbNavigator(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    for (const ButtonLook &look : looks) {
        auto *b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(look.name));
        b->setText(QString::fromUtf8(look.glyph));
        b->setToolTip(QString::fromUtf8(look.hint));
        layout->addWidget(b);
        const Button which = look.button;
        connect(b, &QToolButton::clicked, this, [this, which] { click(which); });
        buttons_[look.button] = b;
    }
    layout->addStretch(1);
    // No table is linked yet, so this leaves all the buttons disabled.
    updateButtons();
}

// The table has to be still alive here, or unlinked earlier with setTable(nullptr), because its
// observer list is touched. An observer_ of 0 means nothing is registered.
DbNavigator::~DbNavigator()
{
    if (table_ && observer_)
        table_->removeObserver(observer_);
}

QString DbNavigator::buttonName(Button b)
{
    for (const ButtonLook &look : looks)
        if (look.button == b)
            return QString::fromLatin1(look.name);
    return QString();
}

void DbNavigator::setTable(db::Table *table)
{
    if (table_ && observer_)
        table_->removeObserver(observer_);
    table_ = table;
    // Field changes are skipped, since the states depend on the open flag, the edit state and the
    // row position, not on field values. The lambda holds `this`, which is why the destructor must
    // unregister it.
    observer_ = table_ ? table_->addObserver([this](db::Table &, db::Table::Change c) {
        if (c != db::Table::Change::Field)
            updateButtons();
    })
                       : 0;
    updateButtons();
}

void DbNavigator::setVisibleButtons(const QList<Button> &visible)
{
    for (auto &[b, w] : buttons_)
        w->setVisible(visible.contains(b));
}

QList<DbNavigator::Button> DbNavigator::visibleButtons() const
{
    QList<Button> out;
    // isHidden() tells whether a button was hidden explicitly. isVisible() would be false for all
    // of them while the window itself is not shown yet.
    for (const auto &[b, w] : buttons_)
        if (!w->isHidden())
            out << b;
    return out;
}

QAbstractButton *DbNavigator::button(Button b) const
{
    const auto it = buttons_.find(b);
    return it == buttons_.end() ? nullptr : it->second;
}

void DbNavigator::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        updateButtons();
}

// Outside editing, moves depend on the position: with 3 rows, recNo 0 turns off First and Prior,
// and recNo 2 (2 >= 3 - 1) turns off Next and Last. An open empty table leaves only Insert and
// Refresh; during edit or insert only Post and Cancel work. `open` is tested first, so a null or
// closed table is not asked for its state or position.
void DbNavigator::updateButtons()
{
    const bool open = table_ && table_->isOpen();
    const bool editing = open && (table_->state() == db::State::Edit || table_->state() == db::State::Insert);
    const bool empty = !open || table_->isEmpty();
    const bool atFirst = empty || table_->recNo() <= 0;
    const bool atLast = empty || table_->recNo() >= table_->recordCount() - 1;
    auto set = [this](Button b, bool on) { buttons_[b]->setEnabled(on); };
    set(First, open && !editing && !atFirst);
    set(Prior, open && !editing && !atFirst);
    set(Next, open && !editing && !atLast);
    set(Last, open && !editing && !atLast);
    set(Insert, open && !editing);
    set(Delete, open && !editing && !empty);
    set(Edit, open && !editing && !empty);
    set(Post, editing);
    set(Cancel, editing);
    set(Refresh, open && !editing);
}

bool DbNavigator::click(Button b)
{
    // A call from the program is held to the same limits as a mouse click: a disabled bar or
    // button refuses the action and nothing is emitted.
    if (!table_ || !isEnabled() || !buttons_[b]->isEnabled())
        return false;
    try {
        switch (b) {
        case First:
            table_->first();
            break;
        case Prior:
            table_->prior();
            break;
        case Next:
            table_->next();
            break;
        case Last:
            table_->last();
            break;
        case Insert:
            table_->insert();
            break;
        case Delete:
            // The enum of this class hides the message box's Button, hence the ui:: prefix. An
            // answer other than Ok returns before the table is touched and without a signal.
            if (confirmDelete_ &&
                Dialogs::messageBox(QStringLiteral("Подтверждение"), QStringLiteral("Удалить запись?"),
                                    Buttons(ui::Button::Ok) | ui::Button::Cancel,
                                    Icon::Question) != ui::Button::Ok)
                return false;
            table_->remove();
            break;
        case Edit:
            table_->edit();
            break;
        case Post:
            table_->post();
            break;
        case Cancel:
            table_->cancel();
            break;
        case Refresh:
            table_->refresh();
            break;
        }
    } catch (const db::DbError &e) {
        // The failed action may still have changed the table's state, so the buttons are refreshed
        // before the error is reported. Exceptions other than DbError pass on to the caller.
        updateButtons();
        if (onError_)
            onError_(e.message());
        else
            Dialogs::messageBox(QStringLiteral("Ошибка"), e.message(), ui::Button::Ok, Icon::Error);
        return false;
    }
    updateButtons();
    emit clicked(b);
    return true;
}

} // namespace ui
