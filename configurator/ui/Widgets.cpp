/*
 * Builds small input controls on top of Qt's own. The radio group and the navigator create their
 * buttons at construction and forward the clicks as one signal carrying the index or the button's
 * kind. The line edit filter is a validator that rewrites the text instead of rejecting it.
 */
#include "configurator/ui/Widgets.h"

#include "configurator/core/ObjectRules.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QValidator>

namespace quillon
{

RadioGroup::RadioGroup(const QString &name, const QString &title, const QStringList &items, QWidget *parent)
    : QGroupBox(title, parent), group_(new QButtonGroup(this))
{
    setObjectName(name);
    auto *layout = new QVBoxLayout(this);
    for (int i = 0; i < items.size(); ++i) {
        auto *b = new QRadioButton(items[i], this);
        b->setObjectName(name + QStringLiteral("Item%1").arg(i));
        group_->addButton(b, i);
        layout->addWidget(b);
    }
    connect(group_, &QButtonGroup::idClicked, this, &RadioGroup::itemClicked);
}

int RadioGroup::index() const
{
    // checkedId gives -1 when nothing is checked.
    return group_->checkedId();
}

void RadioGroup::setIndex(int i)
{
    // idClicked comes from clicks, not from setChecked, so no handler runs here. An index without
    // a button clears the group just as -1 does.
    if (i >= 0 && group_->button(i)) {
        group_->button(i)->setChecked(true);
        return;
    }
    // None selected: an exclusive group cannot uncheck its last button.
    group_->setExclusive(false);
    for (QAbstractButton *b : group_->buttons())
        b->setChecked(false);
    group_->setExclusive(true);
}

void RadioGroup::clickItem(int i)
{
    if (QAbstractButton *b = group_->button(i))
        b->click();
}

QString navButtonName(NavButton b)
{
    // Indexed by the enum's value, so this order, like that of the glyphs in the constructor, must
    // follow NavButton.
    static const char *const names[] = {"First",  "Prior", "Next", "Last",  "Insert",
                                        "Delete", "Edit",  "Post", "Cancel"};
    return QString::fromLatin1(names[int(b)]);
}

Navigator::Navigator(const QString &name, const QList<NavButton> &buttons, QWidget *parent) : QWidget(parent)
{
    setObjectName(name);
    static const char *const glyphs[] = {"|<", "<", ">", ">|", "+", "-", "^", "v", "x"};
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    for (const NavButton b : buttons) {
        auto *button = new QPushButton(QString::fromLatin1(glyphs[int(b)]), this);
        button->setObjectName(navButtonName(b));
        button->setToolTip(navButtonName(b));
        layout->addWidget(button);
        connect(button, &QPushButton::clicked, this, [this, b] { emit clicked(b); });
    }
}

QPushButton *Navigator::button(NavButton b) const
{
    // Looks the button up by the object name the constructor gave it; null for a button the
    // navigator was built without.
    return findChild<QPushButton *>(navButtonName(b), Qt::FindDirectChildrenOnly);
}

void Navigator::click(NavButton b)
{
    if (QPushButton *p = button(b); p && p->isEnabled())
        p->click();
}

namespace
{

// Strips what the filter refuses before the text changes, so typed keys and pasted text take the
// same way; backspace and deletion always pass.
class CharFilter : public QValidator
{
public:
    CharFilter(std::function<bool(QChar)> allowed, int maxLength, QObject *parent)
        : QValidator(parent), allowed_(std::move(allowed)), maxLength_(maxLength)
    {
    }
    State validate(QString &input, int &pos) const override
    {
        // Filtering comes before the cut, so refused characters do not use up the limit: with
        // digits allowed and a limit of 3, "1-2-3-4" becomes "1234" and then "123".
        QString kept = filtered(input, allowed_);
        if (maxLength_ > 0 && kept.size() > maxLength_)
            kept.truncate(maxLength_);
        if (kept.size() != input.size()) {
            // The cursor moves back by the number of characters removed: "1a2" with the cursor at
            // 2 becomes "12" with the cursor at 1 when "a" is refused.
            pos = std::clamp(pos - int(input.size() - kept.size()), 0, int(kept.size()));
            input = kept;
        }
        // Not Invalid even after a removal, as the line edit would then refuse the whole change,
        // accepted characters included.
        return Acceptable;
    }

private:
    std::function<bool(QChar)> allowed_;
    int maxLength_;
};

} // namespace

void installCharFilter(QLineEdit *edit, std::function<bool(QChar)> allowed, int maxLength)
{
    // The length is the filter's: the edit's own limit would cut pasted text before the refused
    // characters are taken out.
    edit->setMaxLength(32767);
    // setValidator takes no ownership; the filter is deleted with the edit, its parent.
    edit->setValidator(new CharFilter(std::move(allowed), maxLength, edit));
}

} // namespace quillon
