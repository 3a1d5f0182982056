#pragma once
// Small controls of the configurator's windows: a radio group with an item index (-1 none), a
// data-set navigator whose handler runs after the button's own action, and a character filter
// for line edits that treats typed keys and pasted text alike.
#include <QGroupBox>
#include <QStringList>
#include <QWidget>
#include <functional>

class QButtonGroup;
class QLineEdit;
class QPushButton;

namespace quillon
{

class RadioGroup : public QGroupBox
{
    Q_OBJECT
public:
    RadioGroup(const QString &name, const QString &title, const QStringList &items,
               QWidget *parent = nullptr);
    int index() const;
    // Selects item `i`, or none for -1; the click handler does not run.
    void setIndex(int i);
    // What a click on item `i` does: selects it and runs the handler.
    void clickItem(int i);

signals:
    void itemClicked(int index);

private:
    QButtonGroup *group_;
};

// Buttons of a navigator, as their object names (children of the navigator).
enum class NavButton { First, Prior, Next, Last, Insert, Delete, Edit, Post, Cancel };
QString navButtonName(NavButton b);

class Navigator : public QWidget
{
    Q_OBJECT
public:
    Navigator(const QString &name, const QList<NavButton> &buttons, QWidget *parent = nullptr);
    QPushButton *button(NavButton b) const;
    void click(NavButton b);

signals:
    void clicked(quillon::NavButton button);
};

// Lets through only the characters `allowed` accepts, from keys and from pasted text alike, and at
// most `maxLength` characters (0: no limit).
void installCharFilter(QLineEdit *edit, std::function<bool(QChar)> allowed, int maxLength = 0);

} // namespace quillon
