#pragma once
// Building the image for a write: the checks of the window's values, in their order, each storing
// its value into the header as it passes; then the rest of the header and the object records.
#include "configurator/core/Image.h"
#include "configurator/core/Settings.h"

#include <optional>

namespace quillon
{

// A refused write: the message (caption "Ошибка", error icon) and the control that gets the focus.
struct CheckFailure {
    QString message;
    QString control;
    bool operator==(const CheckFailure &) const = default;
};

// The flags byte of the header for these settings.
quint8 flagsByte(const TransceiverSettings &s);

// Header bytes 0 and 1, the checks, the rest of the header and the records. On a failed check the
// values stored by the checks before it stay in the image and nothing else changes after it.
// Bytes 94-96 and the reserve addresses are never touched.
std::optional<CheckFailure> buildImage(const TransceiverSettings &s, const QList<ObjectRow> &rows,
                                       ConfigImage &image);

// The 47 bytes of one record.
QByteArray recordBytes(const ObjectRow &row);

} // namespace quillon
