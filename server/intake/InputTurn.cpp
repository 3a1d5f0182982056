#include "server/intake/InputTurn.h"

#include "server/data/ErrorLog.h"
#include "server/data/Storage.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <deque>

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

bool groupsOn = false;

// The handlers the next intake pass calls, in the order asked.
struct Waiting {
    QPointer<QObject> context;
    std::shared_ptr<bool> pending;
    std::function<void()> handler;
};
std::deque<Waiting> waiting;
bool passPosted = false;

void runPass();

void postPass()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (passPosted || !app)
        return;
    passPosted = true;
    QMetaObject::invokeMethod(
        app, [] { runPass(); }, Qt::QueuedConnection);
}

void runPass()
{
    passPosted = false;
    std::deque<Waiting> now;
    now.swap(waiting);
    IntakeGroup group;
    while (!now.empty() && !IntakeGroupFull()) {
        Waiting w = std::move(now.front());
        now.pop_front();
        *w.pending = false;
        if (!w.context)
            continue;
        try {
            w.handler();
        } catch (...) {
            LogCurrentError();
        }
    }
    // The handlers a full group left come first in the next pass (they are still asked for).
    while (!now.empty()) {
        waiting.push_front(std::move(now.back()));
        now.pop_back();
    }
    group.finish();
    if (!waiting.empty())
        postPass();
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
    if (taken_ >= maxItems_ || IntakeGroupFull())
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
    if (groupsOn) {
        waiting.push_back({context, pending_, std::move(handler)});
        postPass();
        return;
    }
    QMetaObject::invokeMethod(
        context,
        [pending = pending_, handler = std::move(handler)] {
            *pending = false;
            handler();
        },
        Qt::QueuedConnection);
}

void InputRecall::serve(QObject *context, const std::function<void()> &handler)
{
    if (groupsOn)
        request(context, handler);
    else
        handler();
}

void SetIntakeGroups(bool on)
{
    groupsOn = on;
}

bool IntakeGroupsOn()
{
    return groupsOn;
}

} // namespace halvorne
