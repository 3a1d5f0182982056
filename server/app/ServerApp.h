#pragma once
// The server's application object: every exception that leaves an event handler reaches the main
// window's exception handler instead of ending the program.
#include <QApplication>
#include <exception>
#include <functional>

namespace halvorne
{

class ServerApp : public QApplication
{
public:
    using Handler = std::function<void(QObject *, const std::exception_ptr &)>;
    ServerApp(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
    // Until a handler is set, exceptions go on as usual (a failure while the modules are created).
    void setExceptionHandler(Handler handler) { handler_ = std::move(handler); }

private:
    Handler handler_;
};

} // namespace halvorne
