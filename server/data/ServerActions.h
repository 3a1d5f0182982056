#pragma once
// What the server's window asks of the server: closing (the operator's question and log-in, the
// ordered shut-down steps), the system's stop, and the notification switch. The program's start
// (server/app/Server.h) implements it; the window knows only this.
#include <QString>

namespace halvorne
{

class ServerActions
{
public:
    virtual ~ServerActions() = default;
    // The operator closes the window: the question, the log-in and the shut-down steps. True when
    // the window may close.
    virtual bool closeQuery() = 0;
    // The operating system asks the server to stop: the shut-down steps without the question.
    virtual void shutDownNow() = 0;
    // The shut-down steps have run (or a stop needs none): the window may close.
    virtual bool closeAllowed() const = 0;
    // The text of the shut-down's last wait window (its line breaks as LF CR).
    virtual QString shutDownWaitText() const = 0;
    // The notification switch was set: stored, and the notifier started when it is on.
    virtual void setNotification(bool on) = 0;
    // "Сохранить" beside the watchdog period: the period stored and the watchdog restarted with it.
    virtual void saveWaitARM(int seconds) { (void)seconds; }
};

} // namespace halvorne
