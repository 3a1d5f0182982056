#pragma once
// Building the image for a write: the checks of the window's values, in their order, each storing
// its value into the header as it passes; then the rest of the header and the object records.
#include "configurator/core/Image.h"
#include "configurator/core/Settings.h"

#include <optional>

namespace quillon
{

// A refused write: the message (caption "Ошибка", error icon) and the control that gets the focus;
// for a value of the object list, the position of its row.
struct CheckFailure {
    QString message;
    QString control;
    int row = -1;
    bool operator==(const CheckFailure &) const = default;
};

// The longest test period of an object, in minutes: the record keeps it in seconds in 4 bytes, and
// 71582788 minutes is the most whose seconds fit (a longer one would wrap to a short period).
constexpr int MaxWaitTestMinutes = int(0xFFFFFFFFu / 60u);
// A test period outside 0..MaxWaitTestMinutes (control "WaitTest").
std::optional<CheckFailure> checkWaitTest(int minutes);

// A port as the header stores it: 1..65535, digits only; 0 when the text is not one.
quint16 portValue(const QString &text);

// The flags byte of the header for these settings.
quint8 flagsByte(const TransceiverSettings &s);

// Header bytes 0 and 1, the checks, the rest of the header and the records. The last check is the
// test period of every row (its failure names the object and carries the row's position). On a
// failed check the
// values stored by the checks before it stay in the image and nothing else changes after it.
// Bytes 94-96 and the reserve addresses are never touched.
std::optional<CheckFailure> buildImage(const TransceiverSettings &s, const QList<ObjectRow> &rows,
                                       ConfigImage &image);

// The 47 bytes of one record.
QByteArray recordBytes(const ObjectRow &row);

} // namespace quillon
