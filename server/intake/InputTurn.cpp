#include "server/intake/InputTurn.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

namespace halvorne
{

namespace
{

// Time the turns spent since the pulse last ran, and whether any turn ran since.
qint64 passSpent = 0;
bool passWorked = false;
QPointer<QTimer> pulse;

// The pulse runs while the turns work and stops after a beat without any.
void startPulse()
{
    if (!pulse) {
        QCoreApplication *app = QCoreApplication::instance();
        if (!app)
            return;
        pulse = new QTimer(app);
        pulse->setInterval(InputPulseMs);
        QObject::connect(pulse, &QTimer::timeout, pulse, [] {
            if (!passWorked)
                pulse->stop();
            passWorked = false;
            passSpent = 0;
        });
    }
    if (!pulse->isActive()) {
        passSpent = 0;
        pulse->start();
    }
}

} // namespace

InputTurn::InputTurn(int maxItems, int maxMs) : maxItems_(maxItems), maxMs_(maxMs)
{
    startPulse();
    clock_.start();
}

InputTurn::~InputTurn()
{
    if (pulse) {
        passSpent += clock_.elapsed();
        passWorked = true;
    }
}

bool InputTurn::more() const
{
    if (taken_ == 0)
        return true;
    if (taken_ >= maxItems_)
        return false;
    const qint64 elapsed = clock_.elapsed();
    // Without an application there is no event loop to give way to: only the turn's own bounds.
    return elapsed < maxMs_ && (!pulse || passSpent + elapsed < InputPassMs);
}

qint64 InputTurn::passSpentMs()
{
    return passSpent;
}

void InputRecall::request(QObject *context, std::function<void()> handler)
{
    if (*pending_ || !context)
        return;
    *pending_ = true;
    QMetaObject::invokeMethod(
        context,
        [pending = pending_, handler = std::move(handler)] {
            *pending = false;
            handler();
        },
        Qt::QueuedConnection);
}

} // namespace halvorne
