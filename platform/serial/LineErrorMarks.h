#pragma once
// The receive stream of a terminal device whose line errors are marked in the data (termios PARMRK
// with INPCK): 0xFF 0xFF stands for one 0xFF byte, 0xFF 0x00 c for a character c received with a
// parity or framing error, 0xFF 0x00 0x00 for a break. The reader takes the marks out and says where
// the errors were, so that the data before an error reaches the port's owner before the error does.
// A character received with an error is dropped: it is not what was sent.
#include <QByteArray>
#include <QByteArrayView>
#include <vector>

namespace serial
{

class LineErrorMarks
{
public:
    struct Piece {
        QByteArray data;   // received characters, in order
        int errorBits = 0; // Port::LineStatusBit values of the error after them; 0: none
    };

    // A character error counts as a parity error while the line uses parity, else as a framing error.
    void setParityEnabled(bool on) { m_parity = on; }
    // Forgets a mark begun in an earlier read (after the device was closed or reopened).
    void reset() { m_state = Plain; }

    // The pieces of the next bytes read from the device; a mark split between two reads is
    // completed by the next call.
    std::vector<Piece> feed(QByteArrayView bytes);

private:
    enum State { Plain, AfterFF, AfterFF00 };
    State m_state = Plain;
    bool m_parity = false;
};

} // namespace serial
