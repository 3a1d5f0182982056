#include "platform/serial/LineErrorMarks.h"
#include "platform/serial/Port.h"

#include <gtest/gtest.h>

using serial::LineErrorMarks;
using serial::Port;

namespace
{

// The pieces as text: data in brackets, an error as !bits.
std::string describe(const std::vector<LineErrorMarks::Piece> &pieces)
{
    std::string out;
    for (const LineErrorMarks::Piece &p : pieces) {
        // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) on "literal" + std::string.
        out += '[';
        out += p.data.toHex().toStdString();
        out += ']';
        if (p.errorBits != 0) {
            out += '!';
            out += std::to_string(p.errorBits);
        }
    }
    return out;
}

TEST(LineErrorMarks, TableOfStreams)
{
    struct Case {
        QByteArray bytes;
        bool parity;
        std::string pieces;
    };
    const Case cases[] = {
        {QByteArray("abc"), false, "[616263]"},
        {QByteArray(), false, ""},
        {QByteArray("a\xFF\xFF"
                    "b",
                    4),
         false, "[61ff62]"},
        {QByteArray("\xFF\xFF\xFF\xFF", 4), false, "[ffff]"},
        // A character with an error: the data before it, the error, the data after it.
        {QByteArray("ab\xFF\x00x"
                    "cd",
                    7),
         true, "[6162]!4[6364]"},
        {QByteArray("ab\xFF\x00x"
                    "cd",
                    7),
         false, "[6162]!8[6364]"},
        {QByteArray("\xFF\x00x", 3), true, "[]!4"},
        {QByteArray("a\xFF\x00\x00"
                    "b",
                    5),
         true, "[61]!16[62]"},
        {QByteArray("\xFF\x00q\xFF\x00r", 6), true, "[]!4[]!4"},
        // 0xFF before anything else is no mark.
        {QByteArray("\xFF"
                    "a",
                    2),
         false, "[ff61]"},
    };
    for (const Case &c : cases) {
        LineErrorMarks marks;
        marks.setParityEnabled(c.parity);
        EXPECT_EQ(describe(marks.feed(c.bytes)), c.pieces) << c.bytes.toHex(' ').toStdString();
    }
}

TEST(LineErrorMarks, MarkSplitBetweenReads)
{
    const QByteArray stream("12\xFF\x00x"
                            "34\xFF\xFF"
                            "5",
                            10);
    const std::string whole = "[3132]!4[3334ff35]";
    // Every way of cutting the stream into two reads gives the same characters and errors.
    for (int cut = 0; cut <= stream.size(); ++cut) {
        LineErrorMarks marks;
        marks.setParityEnabled(true);
        std::vector<LineErrorMarks::Piece> pieces = marks.feed(stream.left(cut));
        for (auto &p : marks.feed(stream.mid(cut))) {
            // Join plain data that a cut separated.
            if (!pieces.empty() && pieces.back().errorBits == 0) {
                pieces.back().data += p.data;
                pieces.back().errorBits = p.errorBits;
            } else {
                pieces.push_back(p);
            }
        }
        EXPECT_EQ(describe(pieces), whole) << "cut at " << cut;
    }
}

TEST(LineErrorMarks, ResetForgetsAnOpenMark)
{
    LineErrorMarks marks;
    EXPECT_EQ(describe(marks.feed(QByteArray("a\xFF", 2))), "[61]");
    marks.reset();
    EXPECT_EQ(describe(marks.feed(QByteArray("\x00"
                                             "b",
                                             2))),
              "[0062]");
}

} // namespace
