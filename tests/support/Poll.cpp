#include "support/Poll.h"

#include <QElapsedTimer>
#include <QThread>
#include <exception>

namespace testsupport
{

bool pollUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        try {
            if (condition())
                return true;
        } catch (const std::exception &) {
            // A condition that cannot be read yet is not met yet: it is asked again until the time is up.
        }
        if (timer.elapsed() >= timeoutMs)
            return false;
        QThread::msleep(50);
    }
}

} // namespace testsupport
