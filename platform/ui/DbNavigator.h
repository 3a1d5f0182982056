#pragma once
// A navigator bar over a db::Table: First, Prior, Next, Last, Insert, Delete, Edit, Post, Cancel,
// Refresh (each button's objectName is its name). A click does the button's own action on the
// table first; then `clicked` is emitted, so the page's handler runs after the action. A failed
// action is reported through the error handler (by default a box with the engine's message) and
// emits nothing. The buttons' enabled states follow the table's state and position.
#include "platform/db/Table.h"

#include <QStringList>
#include <QWidget>
#include <functional>
#include <map>

class QAbstractButton;

namespace ui
{

class DbNavigator : public QWidget
{
    Q_OBJECT
public:
    enum Button { First, Prior, Next, Last, Insert, Delete, Edit, Post, Cancel, Refresh };
    Q_ENUM(Button)

    explicit DbNavigator(QWidget *parent = nullptr);
    ~DbNavigator() override;

    void setTable(db::Table *table);
    db::Table *table() const { return table_; }

    // Which buttons are shown (the others are hidden).
    void setVisibleButtons(const QList<Button> &buttons);
    QList<Button> visibleButtons() const;
    QAbstractButton *button(Button b) const;
    static QString buttonName(Button b);

    // Delete asks "Удалить запись?" first when set (default).
    void setConfirmDelete(bool confirm) { confirmDelete_ = confirm; }
    void setErrorHandler(std::function<void(const QString &)> handler) { onError_ = std::move(handler); }

    // Does the button's action, then emits clicked(); false when the action failed.
    bool click(Button b);
    // Enables and disables the buttons for the table's state (also done on every change).
    void updateButtons();

signals:
    void clicked(ui::DbNavigator::Button button);

protected:
    void changeEvent(QEvent *event) override;

private:
    db::Table *table_ = nullptr;
    int observer_ = 0;
    std::map<Button, QAbstractButton *> buttons_;
    bool confirmDelete_ = true;
    std::function<void(const QString &)> onError_;
};

} // namespace ui
