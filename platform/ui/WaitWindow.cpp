#include "platform/ui/WaitWindow.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace ui
{

namespace
{

// The handle of a shown window: the window goes with it.
class WindowHandle : public WaitHandle
{
public:
    explicit WindowHandle(const WaitRequest &request) : window_(new WaitWindow(request)) {}
    ~WindowHandle() override { delete window_.data(); }
    bool cancelled() const override { return window_ && window_->cancelled(); }

private:
    QPointer<WaitWindow> window_;
};

} // namespace

WaitWindow::WaitWindow(const WaitRequest &request)
    : QWidget(nullptr, request.kind == WaitRequest::Kind::Splash ? Qt::SplashScreen | Qt::WindowStaysOnTopHint
                                                                 : Qt::Dialog | Qt::FramelessWindowHint),
      label_(new QLabel(QString(request.text).replace(QStringLiteral("\n\r"), QStringLiteral("\n"))))
{
    setObjectName(request.objectName);
    if (request.kind == WaitRequest::Kind::Dialog)
        setWindowIcon(QApplication::windowIcon());
    auto *layout = new QVBoxLayout(this);
    const int margin = request.kind == WaitRequest::Kind::Splash ? 24 : 20;
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->addWidget(label_);
    if (request.cancellable) {
        cancel_ = new QPushButton(QStringLiteral("Отказ"));
        cancel_->setObjectName(QStringLiteral("SplashCancel"));
        connect(cancel_, &QPushButton::clicked, this, [this] { cancelled_ = true; });
        layout->addWidget(cancel_, 0, Qt::AlignHCenter);
    }
    adjustSize();
    if (request.centred) {
        if (const QWidget *active = QApplication::activeWindow())
            move(active->geometry().center() - rect().center());
    }
    show();
    repaint();
}

WaitWindow::~WaitWindow() = default;

QString WaitWindow::text() const
{
    return label_->text();
}

std::unique_ptr<WaitHandle> WaitWindows::open(const WaitRequest &request)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return std::make_unique<WaitHandle>();
    return std::make_unique<WindowHandle>(request);
}

} // namespace ui
