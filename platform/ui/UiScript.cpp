/*
 * Drives the application's own windows from a list of text lines, one step at a time, as a user's
 * hand would. A single-shot timer calls step(), which skips blank lines and comments, handles
 * "wait" and "await" itself and gives other verbs to runStep(). Because the timer is armed again
 * before a step runs, steps go on inside the nested event loop of a modal window. Names are
 * resolved through searchOrder(), so a control of the open modal window wins over one of the same
 * name elsewhere. A failed step is logged and added to failures_, and the script continues with
 * its next line. Lines with no verb known here are offered to the scripted answerer.
 */
#include "platform/ui/UiScript.h"

#include "platform/ui/EnvScript.h"
#include "platform/ui/Roles.h"
#include "platform/ui/ScriptedAnswerer.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QShortcut>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTextStream>
#include <csignal>
#include <unistd.h>

namespace ui
{

namespace
{

// Removes every ampersand, not just the mnemonic one: "&File" gives "File", and "Save && Close"
// gives "Save  Close" with two spaces, since trimming touches only the ends. Captions in a script
// must be written in this reduced form.
QString tabCaption(QString text)
{
    text.remove(QLatin1Char('&'));
    return text.trimmed();
}

// Top-level windows in the order a name is looked for: the open modal window, the visible windows,
// then the hidden ones.
QList<QWidget *> searchOrder()
{
    QList<QWidget *> order;
    if (QWidget *modal = QApplication::activeModalWidget())
        order << modal;
    const QList<QWidget *> tops = QApplication::topLevelWidgets();
    // The modal window is usually among the visible top-level windows too; the contains() test
    // keeps it from being listed twice.
    for (QWidget *w : tops)
        if (w->isVisible() && !order.contains(w))
            order << w;
    // Hidden windows stay in the list, at its end, so that a dump can still read a control of a
    // window that is not shown.
    for (QWidget *w : tops)
        if (!order.contains(w))
            order << w;
    return order;
}

// The enabled item of `caption` among the actions of `w` and of their submenus; `disabled` tells
// that an item of that caption exists but cannot be chosen.
QAction *menuItem(QWidget *w, const QString &caption, bool *disabled)
{
    for (QAction *a : w->actions()) {
        if (a->isSeparator())
            continue;
        // A submenu is searched depth first and its own caption is not compared, so a step names
        // the final item and never the path to it.
        if (QMenu *sub = a->menu()) {
            if (QAction *found = menuItem(sub, caption, disabled))
                return found;
            continue;
        }
        if (tabCaption(a->text()) != caption)
            continue;
        // A disabled or invisible match does not end the search: a later enabled item of the same
        // caption is still returned. The flag therefore only matters to the caller when the result
        // is null.
        if (a->isEnabled() && a->isVisible())
            return a;
        *disabled = true;
    }
    return nullptr;
}

// Tells whether a user could operate the widget, and writes the reason to `why` only when the
// answer is no; `why` must not be null.
bool userCanReach(QWidget *w, QString *why)
{
    if (!w->isEnabled()) {
        *why = QStringLiteral("\"%1\" is disabled").arg(w->objectName());
        return false;
    }
    // Visibility is measured up to the widget's own window, so a control on an unselected tab page
    // counts as hidden, while one in a window not yet shown can still pass. The caller of "await"
    // tests the window separately for that reason.
    if (!w->isVisibleTo(w->window())) {
        *why = QStringLiteral("\"%1\" is hidden").arg(w->objectName());
        return false;
    }
    return true;
}

// The window is activated first because Qt gives a widget the keyboard focus only once its window
// is active.
void focus(QWidget *w)
{
    QWidget *window = w->window();
    if (window->isVisible() && !window->isActiveWindow())
        window->activateWindow();
    w->setFocus(Qt::OtherFocusReason);
}

bool truthy(const QString &value)
{
    const QString v = value.trimmed().toLower();
    return v == QLatin1String("1") || v == QLatin1String("true") || v == QLatin1String("yes") ||
           v == QLatin1String("on");
}

// Two passes over the columns: a field name, in any letter case, beats a caption, which must match
// exactly. With a first column captioned "Code" and a second whose field is "CODE", asking for
// "Code" gives 1, not 0. Returns -1 when neither pass matches.
int columnOf(const QAbstractItemModel *model, const QString &field)
{
    for (int c = 0; c < model->columnCount(); ++c) {
        if (model->headerData(c, Qt::Horizontal, FieldNameRole)
                .toString()
                .compare(field, Qt::CaseInsensitive) == 0)
            return c;
    }
    for (int c = 0; c < model->columnCount(); ++c)
        if (model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().trimmed() == field)
            return c;
    return -1;
}

// Keeps a dumped grid parseable, where a tab ends a cell and a line feed ends a row. Each
// character is replaced singly, so a CR LF pair becomes two spaces.
QString oneCell(QString text)
{
    return text.replace(QLatin1Char('\t'), QLatin1Char(' '))
        .replace(QLatin1Char('\r'), QLatin1Char(' '))
        .replace(QLatin1Char('\n'), QLatin1Char(' '));
}

// The text a dump writes for an object, chosen by its kind. The "text" property and the window
// title come last, as fallbacks for kinds not named above them; an object with neither gives an
// empty string.
QString widgetText(QObject *o)
{
    if (auto *tabs = qobject_cast<QTabWidget *>(o))
        return tabs->currentIndex() < 0 ? QString() : tabCaption(tabs->tabText(tabs->currentIndex()));
    if (auto *view = qobject_cast<QAbstractItemView *>(o)) {
        QStringList rows;
        const QAbstractItemModel *m = view->model();
        if (!m)
            return QString();
        // Reads the whole model, not just the rows in view, and only its top level. Two rows of
        // two cells give "1\tA\n2\tB\n"; no rows give an empty string without a line feed. Column
        // headers are not written.
        for (int r = 0; r < m->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < m->columnCount(); ++c)
                cells << oneCell(m->index(r, c).data(Qt::DisplayRole).toString());
            rows << cells.join(QLatin1Char('\t'));
        }
        return rows.isEmpty() ? QString() : rows.join(QLatin1Char('\n')) + QLatin1Char('\n');
    }
    if (auto *le = qobject_cast<QLineEdit *>(o))
        return le->text();
    if (auto *label = qobject_cast<QLabel *>(o))
        return label->text();
    // A checkable button reports its state instead of its caption, as 1 or 0, which truthy()
    // accepts back in a "set" step.
    if (auto *b = qobject_cast<QAbstractButton *>(o))
        return b->isCheckable() ? QString(b->isChecked() ? QLatin1Char('1') : QLatin1Char('0')) : b->text();
    if (auto *a = qobject_cast<QAction *>(o))
        return a->isCheckable() ? QString(a->isChecked() ? QLatin1Char('1') : QLatin1Char('0')) : a->text();
    if (auto *cb = qobject_cast<QComboBox *>(o))
        return cb->currentText();
    if (auto *pe = qobject_cast<QPlainTextEdit *>(o))
        return pe->toPlainText();
    if (auto *te = qobject_cast<QTextEdit *>(o))
        return te->toPlainText();
    if (auto *sb = qobject_cast<QAbstractSpinBox *>(o))
        return sb->text();
    if (auto *g = qobject_cast<QGroupBox *>(o))
        return g->isCheckable() ? QString(g->isChecked() ? QLatin1Char('1') : QLatin1Char('0')) : g->title();
    const QVariant text = o->property("text");
    if (text.isValid())
        return text.toString();
    if (auto *w = qobject_cast<QWidget *>(o))
        return w->windowTitle();
    return QString();
}

// The step as the log shows it: the password of "login <name> <password>" and a value typed into a
// password edit are written as stars.
QString loggedStep(const QString &line)
{
    static const QString stars = QStringLiteral("********");
    const QString verb = line.section(QLatin1Char(' '), 0, 0);
    // Takes everything after the name as the password, so "login ann two words" is logged as
    // "login ann ********". The fixed run of stars does not give away the length.
    if (verb == QLatin1String("login") && !line.section(QLatin1Char(' '), 2).isEmpty())
        return line.section(QLatin1Char(' '), 0, 1) + QLatin1Char(' ') + stars;
    if (verb == QLatin1String("set")) {
        // The edit has to be looked up because only its echo mode tells that the value is a
        // password; any mode but Normal hides it.
        auto *edit = qobject_cast<QLineEdit *>(UiScript::findWidget(line.section(QLatin1Char(' '), 1, 1)));
        if (edit && edit->echoMode() != QLineEdit::Normal)
            return line.section(QLatin1Char(' '), 0, 1) + QLatin1Char(' ') + stars;
    }
    return line;
}

} // namespace

UiScript::UiScript(const QStringList &lines, std::function<void()> quit, QObject *parent)
    : QObject(parent), lines_(lines), quit_(std::move(quit))
{
    // Single shot, so that a step decides itself when the next one comes; nothing repeats unless
    // scheduleNext() is called again.
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &UiScript::step);
    // The last window other than a modal one that had the focus.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        // Modal windows and popups are passed over so that lastActive_ still names the window
        // beneath them once they close; the "key" step falls back on it.
        if (now && !now->window()->isModal() && now->window()->windowType() != Qt::Popup)
            lastActive_ = now->window();
    });
}

void UiScript::start(int delayMs)
{
    scheduleNext(delayMs);
}

// Starting a running timer restarts it, so at most one step is ever pending. Negative delays
// become 0, which means the next turn of the event loop.
void UiScript::scheduleNext(int delayMs)
{
    timer_.start(std::max(0, delayMs));
}

// Looks for an object of any class, which is how "click" and "dump" reach a QAction; findWidget()
// passes over objects that are not widgets. In both, the first window in searchOrder() that has
// the name decides.
QObject *UiScript::findObject(const QString &name)
{
    if (name.isEmpty())
        return nullptr;
    for (QWidget *top : searchOrder()) {
        if (top->objectName() == name)
            return top;
        if (QObject *o = top->findChild<QObject *>(name))
            return o;
    }
    return nullptr;
}

QWidget *UiScript::findWidget(const QString &name)
{
    for (QWidget *top : searchOrder()) {
        if (top->objectName() == name)
            return top;
        if (QWidget *w = top->findChild<QWidget *>(name))
            return w;
    }
    return nullptr;
}

// One tick of the timer: first settles a pending await, then takes the next real line. It can be
// entered again while an earlier call is still inside runStep(), so its progress is kept in
// members that are updated before a step runs.
void UiScript::step()
{
    // A non-empty awaitPath_ is the state "still waiting"; while it lasts no further line is read.
    if (!awaitPath_.isEmpty()) {
        // A path names a file another program makes; a name, a control the user could reach.
        const bool isFile = awaitPath_.contains(QLatin1Char('/'));
        // Evaluated afresh at every call, since the control may be created, shown or enabled
        // between two polls.
        const auto came = [&] {
            if (isFile)
                return QFileInfo::exists(awaitPath_);
            QWidget *w = findWidget(awaitPath_);
            QString why;
            return w && w->window()->isVisible() && userCanReach(w, &why);
        };
        // Not there yet and within the bound: poll again after kAwaitStepMs and leave. The clock
        // was started by the "await" line, so the bound covers the whole wait and not one poll.
        if (!came() && awaitClock_.elapsed() < kAwaitBoundMs) {
            scheduleNext(kAwaitStepMs);
            return;
        }
        // Checked once more, as the wait may have ended by success or by time. A timeout is
        // recorded but does not stop the script.
        if (!came()) {
            failures_ << QStringLiteral("await %1: %2")
                             .arg(awaitPath_, isFile ? QStringLiteral("the file did not come")
                                                     : QStringLiteral("it cannot be reached"));
            appendDialogLog(QStringLiteral("script"), QStringLiteral("failed: ") + failures_.constLast());
        }
        // Ends the waiting state; the same tick then goes on to the next line without another
        // delay.
        awaitPath_.clear();
    }
    // Skip blank lines and comments.
    while (next_ < lines_.size()) {
        const QString t = lines_[next_].trimmed();
        if (!t.isEmpty() && !t.startsWith(QLatin1Char('#')))
            break;
        ++next_;
    }
    // The timer is not armed again here, so this ends the run. An empty script comes here on its
    // first tick.
    if (next_ >= lines_.size()) {
        emit done();
        return;
    }
    // next_ moves on before the step runs. A step that opens a modal window lets the timer call
    // step() again from the nested event loop, and that call must find the following line, not
    // this one.
    const QString line = lines_[next_++].trimmed();
    const QString verb = line.section(QLatin1Char(' '), 0, 0);
    // The masked form is made once, before the step can change or close the window, and serves
    // both the log and a failure message.
    const QString shown = loggedStep(line);
    appendDialogLog(QStringLiteral("script"), shown);
    if (verb == QLatin1String("wait")) {
        bool ok = false;
        const int ms = line.section(QLatin1Char(' '), 1).trimmed().toInt(&ok);
        // "wait 500" pauses half a second; "wait", "wait soon" and "wait -5" are recorded as
        // failures and the script goes on at once, the -5 being raised to 0 by scheduleNext().
        if (!ok || ms < 0) {
            failures_ << shown + QStringLiteral(": not a number of milliseconds");
            appendDialogLog(QStringLiteral("script"), QStringLiteral("failed: ") + failures_.constLast());
        }
        scheduleNext(ok ? ms : 0);
        return;
    }
    if (verb == QLatin1String("await")) {
        // Polled from the timer: the event loop runs on while the file is awaited.
        awaitPath_ = line.section(QLatin1Char(' '), 1).trimmed();
        awaitClock_.start();
        scheduleNext(0);
        return;
    }
    // The next step is due before this one runs, so that a modal window opened by this step is
    // operated by the steps that follow.
    scheduleNext(10);
    QString why;
    // This call may not return until a modal window opened by the step is closed. Failures of the
    // steps run meanwhile are then listed before the failure of this one.
    if (!runStep(line, &why)) {
        failures_ << shown + QStringLiteral(": ") + why;
        appendDialogLog(QStringLiteral("script"), QStringLiteral("failed: ") + failures_.constLast());
    }
}

// Runs one step and returns false with the reason in `whyOut`, which may be null. It does no
// waiting and keeps no place in the script, so "wait" and "await" are not known here; they belong
// to step().
bool UiScript::runStep(const QString &rawLine, QString *whyOut)
{
    QString dummy;
    QString &why = whyOut ? *whyOut : dummy;
    const QString line = rawLine.trimmed();
    // Noted before the step as well as on focus changes, because a window can be active without
    // any widget of it having taken the focus.
    if (QWidget *active = QApplication::activeWindow();
        active && !active->isModal() && active != QApplication::activeModalWidget())
        lastActive_ = active;
    // Words are split at single spaces and a doubled space counts as an empty word. In "cell grid
    // NAME New York", arg1 is "grid", arg2 is "NAME" and rest3 is "New York", so only the last
    // part of a step may contain spaces.
    const QString verb = line.section(QLatin1Char(' '), 0, 0);
    const QString arg1 = line.section(QLatin1Char(' '), 1, 1);
    const QString rest1 = line.section(QLatin1Char(' '), 1);
    const QString rest2 = line.section(QLatin1Char(' '), 2);
    const QString arg2 = line.section(QLatin1Char(' '), 2, 2);
    const QString rest3 = line.section(QLatin1Char(' '), 3);

    auto need = [&](QObject *o, const QString &name) {
        if (!o)
            why = QStringLiteral("no \"%1\"").arg(name);
        return o != nullptr;
    };

    if (verb == QLatin1String("page")) {
        QWidget *found = findWidget(arg1);
        const QString caption = rest2.trimmed();
        if (auto *bar = qobject_cast<QTabBar *>(found)) {
            // A tab bar of its own (pages in a stacked widget beside it).
            for (int i = 0; i < bar->count(); ++i) {
                if (tabCaption(bar->tabText(i)) != caption)
                    continue;
                // The first tab with the caption decides: if it is hidden or disabled the step
                // fails, without looking for another of the same caption.
                if (!bar->isTabVisible(i) || !bar->isTabEnabled(i)) {
                    why = QStringLiteral("the tab \"%1\" cannot be chosen").arg(caption);
                    return false;
                }
                if (!userCanReach(bar, &why))
                    return false;
                bar->setCurrentIndex(i);
                return true;
            }
            why = QStringLiteral("no tab \"%1\"").arg(caption);
            return false;
        }
        // The cast gives null both for a missing name and for a widget of another kind, so both
        // are reported as not found.
        auto *tabs = qobject_cast<QTabWidget *>(found);
        if (!need(tabs, arg1))
            return false;
        for (int i = 0; i < tabs->count(); ++i) {
            if (tabCaption(tabs->tabText(i)) != caption)
                continue;
            if (!tabs->isTabVisible(i) || !tabs->isTabEnabled(i)) {
                why = QStringLiteral("the tab \"%1\" cannot be chosen").arg(caption);
                return false;
            }
            if (!tabs->isEnabled()) {
                why = QStringLiteral("\"%1\" is disabled").arg(arg1);
                return false;
            }
            tabs->setCurrentIndex(i);
            return true;
        }
        why = QStringLiteral("no tab \"%1\"").arg(caption);
        return false;
    }
    if (verb == QLatin1String("click")) {
        QObject *o = findObject(arg1);
        if (!need(o, arg1))
            return false;
        if (auto *b = qobject_cast<QAbstractButton *>(o)) {
            if (!userCanReach(b, &why))
                return false;
            // click() emits the same signals as a mouse click and returns only when the connected
            // slots do, which may be after a whole modal dialog.
            b->click();
            return true;
        }
        if (auto *a = qobject_cast<QAction *>(o)) {
            // Tested here because trigger() on a disabled action does nothing and the step would
            // otherwise count as done.
            if (!a->isEnabled()) {
                why = QStringLiteral("\"%1\" is disabled").arg(arg1);
                return false;
            }
            a->trigger();
            return true;
        }
        if (auto *view = qobject_cast<QAbstractItemView *>(o)) {
            // A grid: its current cell is clicked, as a user clicks the cell a locate made current.
            if (!userCanReach(view, &why))
                return false;
            const QModelIndex idx = view->currentIndex();
            if (!idx.isValid()) {
                why = QStringLiteral("\"%1\" has no current cell").arg(arg1);
                return false;
            }
            view->setFocus(Qt::MouseFocusReason);
            // The signals are emitted directly, with no mouse event: slots connected to them run,
            // but the selection is left as it is.
            emit view->pressed(idx);
            emit view->clicked(idx);
            return true;
        }
        why = QStringLiteral("\"%1\" is neither a button, an action nor a grid").arg(arg1);
        return false;
    }
    if (verb == QLatin1String("menu")) {
        // A menu bar, a menu or a popup menu (filled when it pops up): the item is triggered as a
        // click on it does, and an open popup closes.
        QWidget *menu = findWidget(arg1);
        if (!need(menu, arg1))
            return false;
        const QString caption = tabCaption(rest2);
        bool disabled = false;
        QAction *item = menuItem(menu, caption, &disabled);
        if (!item) {
            why = disabled ? QStringLiteral("the item \"%1\" of \"%2\" is disabled").arg(caption, arg1)
                           : QStringLiteral("\"%1\" has no item \"%2\"").arg(arg1, caption);
            return false;
        }
        // The popup is closed before the action runs, so that it is not still open over a window
        // the action may show.
        if (auto *popup = qobject_cast<QMenu *>(menu); popup && popup->isVisible())
            popup->hide();
        item->trigger();
        return true;
    }
    if (verb == QLatin1String("nav")) {
        QWidget *nav = findWidget(arg1);
        if (!need(nav, arg1))
            return false;
        // The button is looked for only inside the named widget, so several navigators may use the
        // same button names.
        auto *b = nav->findChild<QAbstractButton *>(arg2);
        if (!b) {
            why = QStringLiteral("\"%1\" has no button %2").arg(arg1, arg2);
            return false;
        }
        if (!userCanReach(b, &why))
            return false;
        b->click();
        return true;
    }
    if (verb == QLatin1String("set")) {
        QWidget *w = findWidget(arg1);
        if (!need(w, arg1))
            return false;
        if (!userCanReach(w, &why))
            return false;
        const QString value = rest2;
        if (auto *le = qobject_cast<QLineEdit *>(w)) {
            if (le->isReadOnly()) {
                why = QStringLiteral("\"%1\" is read-only").arg(arg1);
                return false;
            }
            focus(le);
            // Selecting everything first makes insert() replace the old text rather than add to
            // it; with an empty value the selection is deleted.
            le->selectAll();
            if (value.isEmpty())
                le->del();
            else
                le->insert(value); // as typed: the mask, the validator and the length apply
            // Inserting text from code does not emit this signal, so slots that take over the
            // value at the end of an edit would not run without it.
            emit le->editingFinished();
            return true;
        }
        if (auto *cb = qobject_cast<QComboBox *>(w)) {
            int i = cb->findText(value);
            // Text that is not in the list is accepted only by an editable combo box, and then no
            // activated signal is sent.
            if (i < 0 && cb->isEditable()) {
                focus(cb);
                cb->setEditText(value);
                return true;
            }
            if (i < 0) {
                why = QStringLiteral("\"%1\" offers no \"%2\"").arg(arg1, value);
                return false;
            }
            focus(cb);
            cb->setCurrentIndex(i);
            // setCurrentIndex() does not emit the activated signals, which Qt keeps for a choice
            // by the user; slots that react to that choice need them sent here.
            emit cb->activated(i);
            emit cb->textActivated(cb->itemText(i));
            return true;
        }
        if (auto *b = qobject_cast<QAbstractButton *>(w)) {
            if (!b->isCheckable()) {
                why = QStringLiteral("\"%1\" cannot be set").arg(arg1);
                return false;
            }
            // Clicked only when the state differs, so setting "yes" on a checked box does nothing.
            // A click, unlike setChecked(), also emits clicked().
            if (b->isChecked() != truthy(value))
                b->click();
            return true;
        }
        if (auto *pe = qobject_cast<QPlainTextEdit *>(w)) {
            if (pe->isReadOnly()) {
                why = QStringLiteral("\"%1\" is read-only").arg(arg1);
                return false;
            }
            focus(pe);
            // A step is one line of text, so a line break is written as a backslash followed by n
            // and turned into a real one here.
            pe->setPlainText(QString(value).replace(QLatin1String("\\n"), QLatin1String("\n")));
            return true;
        }
        if (auto *te = qobject_cast<QTextEdit *>(w)) {
            if (te->isReadOnly()) {
                why = QStringLiteral("\"%1\" is read-only").arg(arg1);
                return false;
            }
            focus(te);
            te->setPlainText(QString(value).replace(QLatin1String("\\n"), QLatin1String("\n")));
            return true;
        }
        if (auto *sb = qobject_cast<QSpinBox *>(w)) {
            bool ok = false;
            const int v = value.trimmed().toInt(&ok);
            if (!ok) {
                why = QStringLiteral("\"%1\" is not a number").arg(value);
                return false;
            }
            // setValue() keeps to the range of the box: 500 in a box that ends at 99 becomes 99,
            // and the step still succeeds.
            sb->setValue(v);
            return true;
        }
        if (auto *ds = qobject_cast<QDoubleSpinBox *>(w)) {
            bool ok = false;
            const double v = value.trimmed().toDouble(&ok);
            if (!ok) {
                why = QStringLiteral("\"%1\" is not a number").arg(value);
                return false;
            }
            ds->setValue(v);
            return true;
        }
        if (auto *de = qobject_cast<QDateTimeEdit *>(w)) {
            const QString v = value.trimmed();
            QDateTime dt = QDateTime::fromString(v, Qt::ISODate);
            // A value without both parts is completed from what the editor shows: "14:30" alone
            // sets the time and keeps the current date.
            if (!dt.isValid()) {
                const QDate d = QDate::fromString(v, Qt::ISODate);
                const QTime t = QTime::fromString(v, Qt::ISODate);
                if (d.isValid())
                    dt = QDateTime(d, de->time());
                else if (t.isValid())
                    dt = QDateTime(de->date(), t);
            }
            if (!dt.isValid()) {
                why = QStringLiteral("\"%1\" is not a date or time").arg(value);
                return false;
            }
            de->setDateTime(dt);
            return true;
        }
        // A radio group: a widget of radio buttons, the item chosen by its number from 0 (in the
        // order of the buttons) or by its caption, clicked as a user clicks it.
        const QList<QRadioButton *> items = w->findChildren<QRadioButton *>();
        if (!items.isEmpty()) {
            QRadioButton *item = nullptr;
            bool isNumber = false;
            const int index = value.trimmed().toInt(&isNumber);
            // A caption goes before a number: with buttons captioned "2", "1" and "0", the value
            // "0" picks the third, not the first. Among equal captions the last one wins, as the
            // loop does not stop.
            for (QRadioButton *r : items)
                if (tabCaption(r->text()) == value.trimmed())
                    item = r;
            if (!item && isNumber && index >= 0 && index < items.size())
                item = items[index];
            if (!item) {
                why = QStringLiteral("\"%1\" offers no \"%2\"").arg(arg1, value);
                return false;
            }
            if (!userCanReach(item, &why))
                return false;
            item->click();
            return true;
        }
        why = QStringLiteral("\"%1\" cannot be set").arg(arg1);
        return false;
    }
    // The two verbs work as a pair: "locate" makes the row with a given value current, and "cell"
    // then writes into the current row. They share the lookup of the view and its column.
    if (verb == QLatin1String("cell") || verb == QLatin1String("locate")) {
        auto *view = qobject_cast<QAbstractItemView *>(findWidget(arg1));
        if (!need(view, arg1))
            return false;
        QAbstractItemModel *m = view->model();
        if (!m) {
            why = QStringLiteral("\"%1\" shows nothing").arg(arg1);
            return false;
        }
        const int col = columnOf(m, arg2);
        if (col < 0) {
            why = QStringLiteral("\"%1\" has no column %2").arg(arg1, arg2);
            return false;
        }
        if (!userCanReach(view, &why))
            return false;
        if (verb == QLatin1String("locate")) {
            const QString wanted = rest3.trimmed();
            for (int r = 0; r < m->rowCount(); ++r) {
                const QModelIndex idx = m->index(r, col);
                // Compares what the grid displays, not the stored value, so dates and numbers must
                // be written as shown. Letter case counts, and the first matching row is taken.
                if (idx.data(Qt::DisplayRole).toString().trimmed() == wanted) {
                    view->setCurrentIndex(idx);
                    view->scrollTo(idx);
                    return true;
                }
            }
            why = QStringLiteral("no row with %1 = \"%2\"").arg(arg2, wanted);
            return false;
        }
        // The row of an invalid index is -1, so this also covers a view with no current cell.
        const int row = view->currentIndex().row();
        if (row < 0) {
            why = QStringLiteral("\"%1\" has no current row").arg(arg1);
            return false;
        }
        const QModelIndex idx = m->index(row, col);
        // The value goes to the model without opening an editor, so the view's own bar on editing
        // has to be checked here next to the model's flags.
        if (!(m->flags(idx) & Qt::ItemIsEditable) ||
            view->editTriggers() == QAbstractItemView::NoEditTriggers) {
            why = QStringLiteral("\"%1\" is read-only").arg(arg1);
            return false;
        }
        if (!m->setData(idx, rest3, Qt::EditRole)) {
            why = QStringLiteral("the cell refused \"%1\"").arg(rest3);
            return false;
        }
        return true;
    }
    if (verb == QLatin1String("key")) {
        const QKeySequence seq(rest1.trimmed(), QKeySequence::PortableText);
        if (seq.isEmpty()) {
            why = QStringLiteral("\"%1\" is not a key sequence").arg(rest1);
            return false;
        }
        // Key events sent to a widget by hand do not pass through Qt's shortcut handling, so
        // actions and shortcuts that own the sequence are looked up first. The whole sequence must
        // match, and the first enabled owner takes it.
        for (QWidget *top : searchOrder()) {
            if (!top->isVisible())
                continue;
            for (QAction *a : top->findChildren<QAction *>()) {
                if (a->isEnabled() && a->shortcuts().contains(seq)) {
                    a->trigger();
                    return true;
                }
            }
            for (QShortcut *s : top->findChildren<QShortcut *>()) {
                if (s->isEnabled() && s->keys().contains(seq)) {
                    emit s->activated();
                    return true;
                }
            }
            // The modal window is first in searchOrder(), so leaving the loop after it means that
            // only its shortcuts were tried.
            if (QApplication::activeModalWidget())
                break; // a modal window keeps the keys to itself
        }
        // No shortcut took the sequence, so it is sent as plain key events to the focus widget,
        // else to the modal window, else to the active window.
        QWidget *target = QApplication::focusWidget();
        if (!target)
            target = QApplication::activeModalWidget() ? QApplication::activeModalWidget()
                                                       : QApplication::activeWindow();
        if (!target) {
            // A modal window has closed and none is active yet (the offscreen platform activates
            // nothing then): the keys go where they went before it opened, else to the first
            // window shown.
            QWidget *window = lastActive_ && lastActive_->isVisible() ? lastActive_.data() : nullptr;
            // Looks further only if the remembered window is gone or hidden. The type test leaves
            // out dialogs, popups and tool windows.
            for (QWidget *top : searchOrder())
                if (!window && top->isVisible() && !top->isModal() &&
                    (top->windowType() == Qt::Window || top->windowType() == Qt::Widget))
                    window = top;
            if (window) {
                window->activateWindow();
                target = window->focusWidget() ? window->focusWidget() : window;
            }
        }
        if (!target) {
            why = QStringLiteral("no window has the focus");
            return false;
        }
        // A sequence may hold several strokes: "Ctrl+K, Ctrl+C" sends two pairs of press and
        // release. The events carry no text, so this suits keys such as Return or Escape, while
        // text is entered with "set". sendEvent() delivers at once and does not take ownership,
        // hence events on the stack.
        for (int i = 0; i < seq.count(); ++i) {
            const QKeyCombination k = seq[i];
            QKeyEvent press(QEvent::KeyPress, int(k.key()), k.keyboardModifiers());
            QApplication::sendEvent(target, &press);
            QKeyEvent release(QEvent::KeyRelease, int(k.key()), k.keyboardModifiers());
            QApplication::sendEvent(target, &release);
        }
        return true;
    }
    if (verb == QLatin1String("dump") || verb == QLatin1String("colour")) {
        // "colour" needs a palette and so accepts only widgets; the static_cast further down
        // relies on this choice of lookup.
        QObject *o = verb == QLatin1String("dump") ? findObject(arg1) : findWidget(arg1);
        if (!need(o, arg1))
            return false;
        QFile f(rest2.trimmed());
        // Opened only after the object was found, so a wrong name leaves an existing file
        // untouched; otherwise its old contents are replaced.
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            why = QStringLiteral("cannot write \"%1\"").arg(rest2.trimmed());
            return false;
        }
        if (verb == QLatin1String("dump")) {
            f.write(widgetText(o).toUtf8());
        } else {
            auto *w = static_cast<QWidget *>(o);
            // Writes the palette's background colour as #rrggbb, for example #ff0000 for pure red.
            // It is the palette entry, not a pixel read from the screen.
            f.write(w->palette().color(w->backgroundRole()).name().toLatin1());
        }
        return true;
    }
    if (verb == QLatin1String("quit")) {
        // Without a handler from the caller the process sends itself SIGTERM, so it ends the way
        // it does when stopped from outside.
        if (quit_)
            quit_();
        else
            ::kill(::getpid(), SIGTERM);
        return true;
    }
    // Tried last, so a verb handled above never reaches the answerer; a line it does not take
    // either is an unknown step.
    if (applyAnswerLine(ensureScriptedAnswerer(), line))
        return true;
    why = QStringLiteral("unknown step");
    return false;
}

// Returns null, and installs no answerer, when the variable is unset or empty. Otherwise the
// script belongs to `parent`, and since its first step waits for the event loop, the caller can
// still connect to done() after this returns.
UiScript *startUiScriptFromEnvironment(QObject *parent, std::function<void()> quit, int delayMs)
{
    const QString path = qEnvironmentVariable("STATION_UI_SCRIPT");
    if (path.isEmpty())
        return nullptr;
    // Boxes raised while a script drives the windows never wait for a hand.
    ensureScriptedAnswerer();
    QStringList lines;
    QFile f(path);
    // An unreadable script is logged but still yields a script object, with no lines, which emits
    // done() on its first tick; a caller waiting for that signal is not left hanging.
    if (f.open(QIODevice::ReadOnly)) {
        QTextStream in(&f);
        while (!in.atEnd())
            lines << in.readLine();
    } else {
        appendDialogLog(QStringLiteral("script"), QStringLiteral("failed: cannot read ") + path);
    }
    auto *script = new UiScript(lines, std::move(quit), parent);
    script->start(delayMs);
    return script;
}

} // namespace ui
