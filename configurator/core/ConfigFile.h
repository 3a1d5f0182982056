#pragma once
// Configuration files (".jqt"): 6-byte records. Record 0 is the signature "TransP", record 1 six
// bytes of our own that the loader skips, then the write packets of the image in queue order.
#include "configurator/core/Packets.h"
#include "configurator/core/Settings.h"

#include <QStringList>

namespace quillon
{

constexpr const char *FileSignature = "TransP";
// Record 1: a fixed value combined with a key of our own; nothing reads its content.
QByteArray signatureTail();

// Size in bytes of the file of an image of `capacity` records.
constexpr qint64 fileSizeFor(int capacity)
{
    return qint64(PacketSize) * (2 + capacity * RecordSize + HeaderSize);
}
// No file of either build is longer than the 600-record file.
constexpr qint64 MaxFileSize = fileSizeFor(600);
// Signature and at least one further record.
constexpr qint64 MinFileSize = 2 * PacketSize;

// The whole file for a packet queue.
QByteArray fileBytes(const PacketQueue &queue);

// Writes `bytes` to a temporary file in the target's folder and renames it over `path` only once
// every byte is written and flushed to disk; on any failure the old file stays as it was.
bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error);

enum class LoadStatus {
    Loaded,
    NotTrans,   // the first five bytes are not "Trans"
    TooShort,   // shorter than two records
    TooLong,    // longer than any configuration file
    BadLength,  // not a whole number of records
    Incomplete, // the file ended inside a field: what was read up to there stays
};

// The size checks, made before the file is read.
LoadStatus checkFileSize(qint64 size);

// Loads a file into the image and the window's values. The size checks and the signature refuse
// a file before anything changes. Otherwise the reserve list is emptied and each packet's address
// decides what it fills: the N x 47 record bytes, or one header field at its header address
// (other packets are skipped; byte 0, the DHCP byte, the fixed 9999 and bytes 94-96 are not
// loaded). When every packet is walked, the image's reserve slots are set from `reserve`.
LoadStatus loadConfigFile(const QByteArray &file, ConfigImage &image, TransceiverSettings &s,
                          QStringList &reserve);

} // namespace quillon
