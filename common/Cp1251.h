#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// Windows-1251, the code page of the wires and of the files that peers read. Inside the programs all
// text is Unicode; these routines convert at the edges. The codec is a fixed table, so it does not
// depend on the converters the Qt build happens to carry.
namespace cp1251
{

// Unicode text to Windows-1251 bytes; a character without a Windows-1251 code (a surrogate pair
// counting as one character) becomes '?'.
QByteArray encode(QStringView text);

// Windows-1251 bytes to Unicode text. Every byte has a character; the one unassigned code 0x98 is
// kept as U+0098, so decoding and encoding again gives the same bytes.
QString decode(QByteArrayView bytes);

// One character each way; encodeChar gives '?' for a character without a code.
char encodeChar(QChar c);
QChar decodeChar(char byte);

} // namespace cp1251
