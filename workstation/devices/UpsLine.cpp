/*
 * Turns samples of the DSR line into mains-on and mains-off requests. OpenPort supplies the line
 * and TimerIBPTimer judges it, counting a rise but taking a fall at once. UpsLastReported changes
 * only when post accepts a code, so a refused request comes up again.
 */
#include "workstation/devices/UpsLine.h"

#include "platform/serial/Port.h"

namespace ws
{

TUpsLine::TUpsLine(QObject *parent) : QObject(parent), TimerIBP(new QTimer(this))
{
    setObjectName(QStringLiteral("UpsLine"));
    TimerIBP->setObjectName(QStringLiteral("TimerIBP"));
    TimerIBP->setInterval(SampleMs);
    connect(TimerIBP, &QTimer::timeout, this, &TUpsLine::TimerIBPTimer);
}

bool TUpsLine::OpenPort(int com)
{
    ClosePort();
    if (com < 1)
        return false;
    port_ = serial::createPort(this);
    port_->setObjectName(QStringLiteral("ComIBP"));
    port_->setComNumber(com);
    port_->setRts(false);
    return port_->open();
}

void TUpsLine::ClosePort()
{
    if (!port_)
        return;
    port_->close();
    port_->deleteLater();
    port_ = nullptr;
}

void TUpsLine::request(const char *code)
{
    const QString c = QString::fromLatin1(code);
    if (post && post(c))
        UpsLastReported = c;
}

void TUpsLine::TimerIBPTimer()
{
    // Stopped for the length of the sample so that a slow post cannot overlap the next one; with
    // supervision off it stays stopped until it is started again.
    TimerIBP->stop();
    if (!supervision || !supervision())
        return;
    const bool high = port_ && port_->isOpen() && port_->dsr();
    if (high) {
        if (countdown > 0) {
            --countdown;
            ++highCount;
        } else {
            // Twenty high samples bring highCount to 20; the next one finds countdown at 0 and
            // asks for 83.
            if (highCount > 10 && UpsLastReported != QLatin1String(MainsOn))
                request(MainsOn);
            else if (highCount <= 10 && UpsLastReported == QLatin1String(MainsOn))
                request(MainsOff);
            countdown = Countdown;
            highCount = 0;
        }
    } else {
        if (UpsLastReported == QLatin1String(MainsOn))
            request(MainsOff);
        countdown = Countdown;
        highCount = 0;
    }
    TimerIBP->start();
}

} // namespace ws
