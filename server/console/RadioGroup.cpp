/*
 * Stacks one radio button per item in a captioned box and uses the item's position as its id in
 * the button group, so the checked id is the item index.
 */
#include "server/console/RadioGroup.h"

#include <QGroupBox>
#include <QRadioButton>
#include <QVBoxLayout>

namespace halvorne
{

RadioGroup::RadioGroup(const QString &caption, const QStringList &items, QWidget *parent)
    : QWidget(parent), group_(new QButtonGroup(this))
{
    auto *box = new QGroupBox(caption, this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(box);
    auto *inner = new QVBoxLayout(box);
    for (int i = 0; i < items.size(); ++i) {
        auto *b = new QRadioButton(items[i], box);
        group_->addButton(b, i);
        inner->addWidget(b);
    }
    connect(group_, &QButtonGroup::idClicked, this, &RadioGroup::clicked);
}

int RadioGroup::itemIndex() const
{
    return group_->checkedId();
}

int RadioGroup::count() const
{
    return int(group_->buttons().size());
}

void RadioGroup::setItemIndex(int index)
{
    if (QAbstractButton *b = group_->button(index)) {
        b->setChecked(true);
        return;
    }
    // An exclusive group refuses to uncheck its checked button, so exclusivity is lifted while the
    // buttons are cleared. An index without a button, not just -1, ends here.
    group_->setExclusive(false);
    for (QAbstractButton *b : group_->buttons())
        b->setChecked(false);
    group_->setExclusive(true);
}

} // namespace halvorne
