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
// The record capacities of the two builds.
constexpr int BuildCapacities[] = {300, 600};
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
    OtherBuild, // the file of the other build's capacity: nothing is read
    WrongSize,  // whole records, but not the number this build's image needs: nothing is read
    Incomplete, // the packets ran out inside a field: what was read up to there stays
};

// The size checks that hold for any build, made before the file is read.
LoadStatus checkFileSize(qint64 size);
// The same, then the build's own size: a file of `capacity` records holds the signature, record 1
// and one packet per image byte (fileSizeFor), or, with a signature not ending in "P", no record 1
// (one record less). OtherBuild when the size is that of another build's file, else WrongSize.
LoadStatus checkFileSize(qint64 size, int capacity);
// The capacity whose file (either signature form) has this size, or 0.
int capacityOfFileSize(qint64 size);

// Loads a file into the image and the window's values. The size checks (for the image's capacity)
// and the signature refuse a file before anything changes; so does a packet count other than the
// image's size once the signature tells whether record 1 is there. Otherwise the reserve list is
// emptied and each packet's address
// decides what it fills: the N x 47 record bytes, or one header field at its header address
// (other packets are skipped; byte 0, the DHCP byte, the fixed 9999 and bytes 94-96 are not
// loaded). When every packet is walked, the image's reserve slots are set from `reserve`.
LoadStatus loadConfigFile(const QByteArray &file, ConfigImage &image, TransceiverSettings &s,
                          QStringList &reserve);

// A loaded value that the window's controls cannot take as it stands. Each names its field (the
// control's object name, and the label in the text).
struct LoadFinding {
    QString control;
    QString text; // one line of the box
    bool refuses; // true: the file is not to be taken; false: the value was corrected as the text says
    bool operator==(const LoadFinding &) const = default;
};

// Reviews the values a load produced, so that no loaded value is changed silently by a control:
// - refused (the value cannot be shown): a factory number of more than 5 digits (EditMAC), a
//   transfer mode other than 0..2 (FrmtRadioGroup), a baud text not in baudRates() (BaudBox), a
//   test period outside 1..3600 s (PeriodHB), an access point name with a byte outside printable
//   ASCII (EditAPN);
// - corrected: a server port that is not 1..65535 becomes 9999 (EditPort1_PCN: the operator cannot
//   edit it, and every write would be refused).
// `s` is changed only by the corrections.
QList<LoadFinding> reviewLoadedSettings(TransceiverSettings &s);

} // namespace quillon
