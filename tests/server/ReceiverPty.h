#pragma once
// An alarm receiver's line on the master side of a pseudo-terminal whose slave side the server
// opens as its COM port.
#include "ReceiverLines.h"
#include "platform/serial/SerialTestSupport.h"

#include <QThread>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace receivertest
{

// A pseudo-terminal as a receiver's line: raw from the start, so nothing written before the server
// opens its side is echoed back.
class ReceiverPty : public serialtest::PtyPair
{
public:
    ReceiverPty() { makeSlaveRaw(); }

    // DC4 alone until the server answers: its port is open and reading.
    bool waitUntilServed()
    {
        for (int i = 0; i < 60; ++i) {
            if (!send(QByteArray(1, kDC4)))
                return false;
            const QByteArray got = readExactly(1, 500);
            if (got.contains(kACK)) {
                drainUntilQuiet();
                return true;
            }
        }
        return false;
    }

    // Sends `bytes` and reads the `answers` bytes the server gives for them.
    QByteArray exchange(const QByteArray &bytes, int answers)
    {
        send(bytes);
        return readExactly(answers, 10000);
    }
};

} // namespace receivertest
