/*
 * Puts the server's boxes in front of the dialog service and keeps the operator journal (the table
 * UserLogin). ShowBox translates integer button flags and icons on the way in and the pressed
 * button on the way out. OperatorLogin loops over the log-in box, looks the chosen name up again
 * in VeskUsers and ends in a journal row either way: through WriteUserLogin on success, through
 * JournalRefusal on refusal, and both write with WriteUserLoginAs. CurrentOperator has to be set
 * before WriteUserLogin, which takes the name from it. The layouts given to SetLoginLayouts are
 * shared by every LoginLayoutSwitch.
 */
#include "server/data/Boxes.h"

#include "common/Password.h"
#include "platform/db/Table.h"
#include "platform/sys/Clock.h"
#include "platform/sys/KeyboardLayouts.h"
#include "platform/ui/Dialogs.h"
#include "server/data/ErrorLog.h"
#include "server/data/EventDatabase.h"
#include "server/data/Globals.h"
#include "server/data/VeskDataModule.h"

#include <optional>

namespace halvorne
{

namespace
{

// Tests each flag on its own, so a sum works: BoxYes | BoxNo = 12 gives Yes and No, and 0 gives an
// empty set.
ui::Buttons toButtons(int b)
{
    ui::Buttons r;
    if (b & BoxOk)
        r |= ui::Button::Ok;
    if (b & BoxCancel)
        r |= ui::Button::Cancel;
    if (b & BoxYes)
        r |= ui::Button::Yes;
    if (b & BoxNo)
        r |= ui::Button::No;
    return r;
}

// Takes a single flag, not a sum: 12 matches no case and gives None, as does 0, the default of
// ShowBox.
ui::Button toButton(int b)
{
    switch (b) {
    case BoxOk:
        return ui::Button::Ok;
    case BoxCancel:
        return ui::Button::Cancel;
    case BoxYes:
        return ui::Button::Yes;
    case BoxNo:
        return ui::Button::No;
    default:
        return ui::Button::None;
    }
}

// Whatever is not Ok, Yes or No comes back as BoxCancel, None included, so a caller never gets 0.
int fromButton(ui::Button b)
{
    switch (b) {
    case ui::Button::Ok:
        return BoxOk;
    case ui::Button::Yes:
        return BoxYes;
    case ui::Button::No:
        return BoxNo;
    default:
        return BoxCancel;
    }
}

ui::Icon toIcon(BoxIcon i)
{
    switch (i) {
    case BoxIcon::Information:
        return ui::Icon::Information;
    case BoxIcon::Warning:
        return ui::Icon::Warning;
    case BoxIcon::Error:
    case BoxIcon::Stop:
        return ui::Icon::Error;
    case BoxIcon::Question:
        return ui::Icon::Question;
    default:
        return ui::Icon::None;
    }
}

} // namespace

int ShowBox(const QString &caption, const QString &text, int buttons, BoxIcon icon, int defaultButton)
{
    return fromButton(ui::Dialogs::messageBox(caption, text, toButtons(buttons), toIcon(icon), true,
                                              toButton(defaultButton)));
}

void FatalBox(const QString &text)
{
    ShowBox(QStringLiteral("Фатальная ошибка"), text, BoxOk, BoxIcon::Error);
}

void FailStart(const QString &text, int exitCode)
{
    FatalBox(text);
    throw StartFailure(text, exitCode);
}

void WriteUserLogin(const QString &action, int level)
{
    WriteUserLoginAs(CurrentOperator, action, level);
}

QString RefusalText(const QString &action)
{
    // The prefix takes 7 of the 50 characters, which leaves 43 for the action.
    return (QStringLiteral("Отказ: ") + action).left(50);
}

void WriteUserLoginAs(const QString &userName, const QString &action, int level)
{
    const auto database = EventDatabase();
    // Without the event database the row is dropped silently; nothing is thrown to the caller.
    if (!database)
        return;
    db::Table t(database, QStringLiteral("UserLogin"));
    t.open();
    t.first();
    // Trims before appending: with 101 rows one goes, 100 stay and the new row makes 101 again.
    // The loop has no next() and relies on remove() to bring up the following row.
    while (t.recordCount() > 100 && !t.eof())
        t.remove();
    db::appendRow(t, [&](db::Table &row) {
        row.setValue(QStringLiteral("UserName"), userName.left(50));
        row.setValue(QStringLiteral("LoginDate"), sys::Clock::now());
        row.setValue(QStringLiteral("Make"), action.left(50));
        row.setValue(QStringLiteral("AccLevel"), level);
    });
    t.close();
}

void JournalRefusal(const QString &userName, const QString &action, int level)
{
    try {
        WriteUserLoginAs(userName, RefusalText(action), level);
    } catch (const std::exception &) {
        // The refusal stands whether or not its row could be written; the failure is an error row.
        LogCurrentError(QStringLiteral("Отказ не записан в журнал операторов"));
    }
}

namespace
{
// Only borrowed: nothing here deletes it, and while it is null the switches do nothing.
sys::KeyboardLayouts *loginLayouts = nullptr;
}

void SetLoginLayouts(sys::KeyboardLayouts *layouts)
{
    loginLayouts = layouts;
}

sys::KeyboardLayouts *LoginLayouts()
{
    return loginLayouts;
}

// Keeps its own copy of the pointer, so the destructor restores the same object that was switched,
// even if SetLoginLayouts is called meanwhile.
LoginLayoutSwitch::LoginLayoutSwitch(bool english) : layouts_(loginLayouts)
{
    if (!layouts_)
        return;
    // Must come before activate(), or restore() would have no earlier layout to return to.
    layouts_->remember();
    layouts_->activate(english && layouts_->englishLayout() >= 0 ? layouts_->englishLayout() : 0);
}

LoginLayoutSwitch::~LoginLayoutSwitch()
{
    if (layouts_)
        layouts_->restore();
}

bool OperatorLogin(const QString &caption, int minLevel, const QString &action)
{
    const auto database = EventDatabase();
    if (!database)
        return false;
    db::Table users(database, QStringLiteral("VeskUsers"));
    users.open();
    // The filter stays set for the whole loop, so the later locate() also misses an operator whose
    // level has since dropped below minLevel.
    users.setFilter(QStringLiteral("\"AccLevel\" >= :PLevel"), {{QStringLiteral("PLevel"), minLevel}});
    QStringList names;
    for (users.first(); !users.eof(); users.next())
        names << users.text(QStringLiteral("UserName"));
    names.sort(Qt::CaseInsensitive);
    for (;;) {
        // Held in an optional so that reset() can switch the layout back as soon as the box
        // closes, before any refusal box; an exception from the box restores it too.
        std::optional<LoginLayoutSwitch> layout(std::in_place, false);
        const ui::LoginResult r = ui::Dialogs::loginBox(caption, action, names);
        layout.reset();
        if (!r.ok)
            return false;
        // The operator is looked up again: a row changed or deleted since the list was made counts
        // as it is now.
        users.refresh();
        const bool found = users.locate(QStringLiteral("UserName"), r.userName);
        const QString stored = found ? users.text(QStringLiteral("Password")) : QString();
        // Only the hashed form is ever compared (a clear-text row of an old station was converted at
        // start); an empty stored password never logs in.
        if (found && station::checkPassword(stored, r.password)) {
            CurrentOperator = r.userName;
            // The row's level is the one the action required, not the operator's own.
            WriteUserLogin(action, minLevel);
            return true;
        }
        JournalRefusal(r.userName, action, minLevel);
        ui::Dialogs::messageBox(action, QStringLiteral("Ошибка ввода пароля"), ui::Button::Ok,
                                ui::Icon::Warning, true);
    }
}

} // namespace halvorne
