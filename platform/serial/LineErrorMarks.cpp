/*
 * Separates data from error marks with a three-state machine whose state outlasts each call.
 */
#include "platform/serial/LineErrorMarks.h"

#include "platform/serial/Port.h"

namespace serial
{

// The last piece is the one being filled. Without parity, 41 FF 00 42 43 gives 41 with a framing
// error, then 43; the 42 is dropped.
std::vector<LineErrorMarks::Piece> LineErrorMarks::feed(QByteArrayView bytes)
{
    std::vector<Piece> pieces(1);
    for (char ch : bytes) {
        const quint8 c = quint8(ch);
        switch (m_state) {
        case Plain:
            if (c == 0xFF)
                m_state = AfterFF;
            else
                pieces.back().data.append(ch);
            break;
        case AfterFF:
            m_state = Plain;
            if (c == 0x00) {
                m_state = AfterFF00;
                break;
            }
            // 0xFF 0xFF is a 0xFF byte; anything else after 0xFF is no mark: both bytes stay.
            pieces.back().data.append(char(0xFF));
            if (c != 0xFF)
                pieces.back().data.append(ch);
            break;
        case AfterFF00:
            pieces.back().errorBits =
                c == 0 ? int(Port::Break) : int(m_parity ? Port::Parity : Port::Framing);
            // Later data needs its own piece, as an error belongs after its piece's data.
            pieces.emplace_back();
            m_state = Plain;
            break;
        }
    }
    // Empty input, or only the start of a mark, yields no pieces.
    if (pieces.back().data.isEmpty() && pieces.back().errorBits == 0)
        pieces.pop_back();
    return pieces;
}

} // namespace serial
