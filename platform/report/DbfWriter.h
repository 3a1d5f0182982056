#pragma once
// dBASE III tables for the programs that read the station's exports. A table is written under a
// temporary name in its folder and takes its real name only when it is complete and on disk, so a
// failed export leaves the old file as it was.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>
#include <functional>

namespace report
{

struct DbfField {
    enum class Type { Character, Numeric, Logical, Date };
    QString name;                     // at most 10 ASCII characters
    Type type = Type::Character;
    int width = 1;                    // character fields: 1..254 bytes
    int decimals = 0;                 // numeric fields
};

class DbfWriter
{
public:
    // Character values given as QString are encoded by `encode` (for instance to code page 1251);
    // a QByteArray is written as it is. `languageDriver` goes into the header (0xC9: Russian
    // Windows, code page 1251).
    using Encoder = std::function<QByteArray(const QString &)>;

    DbfWriter(const QString &path, const QList<DbfField> &fields, Encoder encode, int languageDriver = 0xC9);
    ~DbfWriter(); // an unfinished table is removed; the old file stays

    DbfWriter(const DbfWriter &) = delete;
    DbfWriter &operator=(const DbfWriter &) = delete;

    // False (and `error()` says why) when the temporary table could not be made.
    bool isOpen() const { return handle_ != nullptr; }
    // One record, its values in the order of the fields; a null or missing value is left empty.
    // False on a failure (the table is then abandoned).
    bool addRow(const QVariantList &values);
    int rowCount() const { return rows_; }
    // The table closed, synced and renamed over `path`. False with `error()` when anything failed;
    // the old file is left as it was.
    bool commit();
    QString error() const { return error_; }

private:
    void abandon(const QString &why);

    QString path_;
    QString temp_;
    QList<DbfField> fields_;
    Encoder encode_;
    void *handle_ = nullptr;
    int rows_ = 0;
    qint64 recordLength_ = 1;
    QString error_;
};

} // namespace report
