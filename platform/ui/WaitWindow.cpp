/*
 * Builds and shows a wait window wholly in its constructor, and ties it to a handle that holds it
 * by value, so destroying the handle removes it.
 */
#include "platform/ui/WaitWindow.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ui
{

WaitWindow::WaitWindow(const WaitRequest &request)
    : QWidget(nullptr, request.kind == WaitRequest::Kind::Splash ? Qt::SplashScreen | Qt::WindowStaysOnTopHint
                                                                 : Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(request.objectName);
    setWindowIcon(QApplication::windowIcon());
    auto *v = new QVBoxLayout(this);
    const int margin = request.kind == WaitRequest::Kind::Splash ? 24 : 20;
    v->setContentsMargins(margin, margin, margin, margin);
    // LF CR becomes LF, so "a\n\rb" shows as two lines without a stray CR.
    v->addWidget(new QLabel(QString(request.text).replace(QStringLiteral("\n\r"), QStringLiteral("\n"))));
    if (request.cancellable) {
        auto *b = new QPushButton(QStringLiteral("Отказ"));
        b->setObjectName(QStringLiteral("SplashCancel"));
        // Set only when the click event is processed, so the long step must run events to see it.
        connect(b, &QPushButton::clicked, this, [this] { cancelled_ = true; });
        v->addWidget(b);
    }
    // Must precede the centring, which uses rect().
    adjustSize();
    if (request.centred) {
        if (QWidget *active = QApplication::activeWindow())
            move(active->geometry().center() - rect().center());
    }
    show();
    // Paints at once, as the caller may not return to the event loop soon.
    repaint();
}

namespace
{

class WindowHandle : public WaitHandle
{
public:
    explicit WindowHandle(const WaitRequest &request) : window_(request) {}
    bool cancelled() const override { return window_.cancelled(); }

private:
    WaitWindow window_;
};

} // namespace

std::unique_ptr<WaitHandle> WaitWindows::open(const WaitRequest &request)
{
    // Widgets need a QApplication; without one the caller gets a handle that never reports a
    // cancel.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return std::make_unique<WaitHandle>();
    return std::make_unique<WindowHandle>(request);
}

} // namespace ui
