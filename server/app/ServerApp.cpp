/*
 * With a handler set, an exception thrown during event delivery goes to it with the receiver, and
 * the event then counts as unhandled.
 */
#include "server/app/ServerApp.h"

namespace halvorne
{

ServerApp::ServerApp(int &argc, char **argv) : QApplication(argc, argv) {}

bool ServerApp::notify(QObject *receiver, QEvent *event)
{
    if (!handler_)
        return QApplication::notify(receiver, event);
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        handler_(receiver, std::current_exception());
        return false;
    }
}

} // namespace halvorne
