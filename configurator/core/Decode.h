#pragma once
// A read image back into the window's values: the header into the settings, the filled slots into
// rows of the object list.
#include "configurator/core/Image.h"
#include "configurator/core/Settings.h"

#include <functional>

namespace quillon
{

// The name of a panel type, or an empty text when the type table has none.
using TypeNameLookup = std::function<QString(int typeId)>;
// Shown for a type the type table does not know.
QString unknownTypeName();

// The header of a LAN read into `s`. The conversion choice follows bits 4 and 5 in the 300-record
// build, and bits 4 to 7 in the 600-record build (any other value there leaves it unchanged). The
// DHCP choice is not taken from the image.
void decodeHeader(const ConfigImage &image, TransceiverSettings &s);

// The transfer mode, conversion and device type of a flags byte as a file load reads them (the
// conversion by bits 4 and 5 in both builds).
void applyLoadedFlags(quint8 flags, TransceiverSettings &s);

// One row per slot whose Account is not empty, in slot order (RecNmb = the slot).
QList<ObjectRow> decodeRecords(const ConfigImage &image, const TypeNameLookup &typeName);

} // namespace quillon
