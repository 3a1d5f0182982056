/*
 * Builds a dBASE table under a temporary name and puts it in place of the target only once it is
 * complete. The constructor checks the fields and creates the table, addRow() writes one record
 * per call, and commit() closes, measures, syncs and renames the file. An open handle_ marks a
 * table still being built. After a failure it is null, so later addRow() and commit() calls return
 * false, and error_ holds the reason. Destroying the writer before commit() discards the temporary
 * file and leaves the target as it was.
 */
#include "DbfWriter.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <shapefil.h>

#include <cmath>
#include <fcntl.h>
#include <unistd.h>

namespace report
{

namespace
{

DBFHandle dbf(void *h)
{
    return static_cast<DBFHandle>(h);
}

// Flushes the file's data through a new descriptor, since fsync acts on the file itself, whichever
// descriptor wrote it. False when the file cannot be opened or synced.
bool syncFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd); // the rename on disk; a folder that cannot be synced still holds the file
        ::close(fd);
    }
}

// A DBF field name has room for 10 characters. Keeping to ASCII also makes the later toLatin1()
// lossless.
bool plainName(const QString &name)
{
    if (name.isEmpty() || name.size() > 10)
        return false;
    for (QChar c : name)
        if (c.unicode() > 0x7F || !(c.isLetterOrNumber() || c == QLatin1Char('_')))
            return false;
    return true;
}

} // namespace

DbfWriter::DbfWriter(const QString &path, const QList<DbfField> &fields, Encoder encode, int languageDriver)
    : path_(path), fields_(fields), encode_(std::move(encode))
{
    // The temporary file lies in the target's folder, so the final rename stays on one file
    // system. For "out.dbf" in process 4711 it is ".out.4711.part.dbf".
    const QFileInfo target(path);
    // The library gives the file its ".dbf" suffix itself: the temporary name keeps that suffix.
    temp_ = target.dir().filePath(QStringLiteral(".%1.%2.part.dbf").arg(target.completeBaseName()).arg(::getpid()));
    for (const DbfField &f : fields_) {
        // Logical and Date pass whatever width was given, because their sizes are fixed at 1 and 8
        // below.
        const bool widthOk = f.type == DbfField::Type::Character ? f.width >= 1 && f.width <= 254
                             : f.type == DbfField::Type::Numeric ? f.width >= 1 && f.width <= 20 &&
                                                                       f.decimals >= 0 && f.decimals < f.width
                                                                 : true;
        if (!plainName(f.name) || !widthOk) {
            error_ = QStringLiteral("поле %1: недопустимое имя или размер").arg(f.name);
            return;
        }
    }
    QFile::remove(temp_);
    // With the "LDID/" prefix the library stores the number in the table's header as the language
    // driver.
    const QByteArray codePage = "LDID/" + QByteArray::number(languageDriver);
    DBFHandle h = DBFCreateEx(QFile::encodeName(temp_).constData(), codePage.constData());
    if (!h) {
        error_ = QStringLiteral("файл %1 не создан").arg(temp_);
        return;
    }
    handle_ = h;
    for (const DbfField &f : fields_) {
        int added = -1;
        const QByteArray name = f.name.toLatin1();
        switch (f.type) {
        case DbfField::Type::Character:
            added = DBFAddField(h, name.constData(), FTString, f.width, 0);
            break;
        case DbfField::Type::Numeric:
            added = DBFAddField(h, name.constData(), f.decimals ? FTDouble : FTInteger, f.width, f.decimals);
            break;
        case DbfField::Type::Logical:
            added = DBFAddNativeFieldType(h, name.constData(), 'L', 1, 0);
            break;
        case DbfField::Type::Date:
            added = DBFAddNativeFieldType(h, name.constData(), 'D', 8, 0);
            break;
        }
        if (added < 0) {
            abandon(QStringLiteral("поле %1 не добавлено").arg(f.name));
            return;
        }
        // Sums the bytes the fields take in a record; commit() uses it to compute the least size
        // the file must have.
        recordLength_ += f.type == DbfField::Type::Logical ? 1 : f.type == DbfField::Type::Date ? 8 : f.width;
    }
}

// After a successful commit() handle_ is already null, so nothing is removed here.
DbfWriter::~DbfWriter()
{
    if (handle_)
        abandon(QString());
}

// Closes and deletes the unfinished table. The first error is kept, and an empty `why` cleans up
// without setting one.
void DbfWriter::abandon(const QString &why)
{
    if (handle_)
        DBFClose(dbf(handle_));
    handle_ = nullptr;
    QFile::remove(temp_);
    // The library may have left a code-page file beside the table.
    QFile::remove(temp_.chopped(4) + QStringLiteral(".cpg"));
    if (!why.isEmpty() && error_.isEmpty())
        error_ = why;
}

bool DbfWriter::addRow(const QVariantList &values)
{
    if (!handle_)
        return false;
    DBFHandle h = dbf(handle_);
    // The row index equals the number of finished records, so the first field written appends a
    // record and the others fill it in.
    const int row = rows_;
    for (int i = 0; i < fields_.size(); ++i) {
        const DbfField &f = fields_[i];
        // A list shorter than the fields leaves the rest NULL; surplus values are ignored.
        const QVariant v = i < values.size() ? values[i] : QVariant();
        int ok = 0;
        if (v.isNull() || !v.isValid()) {
            ok = DBFWriteNULLAttribute(h, row, i);
        } else {
            switch (f.type) {
            case DbfField::Type::Character: {
                // A byte array is taken as already encoded; other values go through encode_, or
                // Latin-1 when there is none.
                QByteArray bytes = v.typeId() == QMetaType::QByteArray ? v.toByteArray()
                                   : encode_                           ? encode_(v.toString())
                                                                       : v.toString().toLatin1();
                // The width counts encoded bytes, not characters, so the cut comes after encoding.
                bytes.truncate(f.width);
                ok = DBFWriteStringAttribute(h, row, i, bytes.constData());
                break;
            }
            case DbfField::Type::Numeric: {
                bool isNumber = false;
                const double d = v.toDouble(&isNumber);
                // Text that is no number, NaN and infinity become NULL rather than failing the
                // row. Without decimals the value is rounded half away from zero: 2.5 gives 3,
                // -2.5 gives -3.
                if (!isNumber || !std::isfinite(d))
                    ok = DBFWriteNULLAttribute(h, row, i);
                else if (f.decimals)
                    ok = DBFWriteDoubleAttribute(h, row, i, d);
                else
                    ok = DBFWriteDoubleAttribute(h, row, i, std::round(d));
                break;
            }
            case DbfField::Type::Logical:
                ok = DBFWriteLogicalAttribute(h, row, i, v.toBool() ? 'T' : 'F');
                break;
            case DbfField::Type::Date: {
                const QDate d = v.toDate();
                // Year, month and day as eight digits fill the 8-byte field exactly, so the text
                // can be written directly, without formatting by the library. An invalid date
                // becomes NULL.
                const QByteArray text = d.isValid() ? d.toString(QStringLiteral("yyyyMMdd")).toLatin1() : QByteArray();
                ok = text.isEmpty() ? DBFWriteNULLAttribute(h, row, i)
                                    : DBFWriteAttributeDirectly(h, row, i, const_cast<char *>(text.constData()));
                break;
            }
            }
        }
        // A value wider than a numeric field is written as stars and reported as a failure: the
        // export must not carry a changed number.
        if (!ok) {
            abandon(QStringLiteral("запись %1, поле %2 не записана").arg(row + 1).arg(f.name));
            return false;
        }
    }
    ++rows_;
    return true;
}

// The order matters: closing writes out what the library still buffers, so the size is only
// meaningful afterwards, and the sync comes before the rename so that the target's name never
// points to data not yet on disk.
bool DbfWriter::commit()
{
    if (!handle_) {
        if (error_.isEmpty())
            error_ = QStringLiteral("таблица не открыта");
        return false;
    }
    DBFClose(dbf(handle_));
    handle_ = nullptr;
    QFile::remove(temp_.chopped(4) + QStringLiteral(".cpg"));
    // Everything written: header (32 bytes, 32 per field and its end mark), the records, the end mark
    // of the file. A short file means a write failed on the way.
    const qint64 header = 32 + 32 * fields_.size() + 1;
    const qint64 size = QFileInfo(temp_).size();
    // With 3 fields the header takes 32 + 96 + 1 = 129 bytes. The test is "less than" because the
    // end mark may add a byte.
    if (size < header + recordLength_ * rows_) {
        QFile::remove(temp_);
        error_ = QStringLiteral("файл %1 записан не полностью").arg(temp_);
        return false;
    }
    if (!syncFile(temp_)) {
        QFile::remove(temp_);
        error_ = QStringLiteral("файл %1 не сохранён на диске").arg(temp_);
        return false;
    }
    // rename() replaces an existing target in one step, so a reader finds either the old table or
    // the whole new one.
    if (::rename(QFile::encodeName(temp_).constData(), QFile::encodeName(path_).constData()) != 0) {
        QFile::remove(temp_);
        error_ = QStringLiteral("файл %1 не заменён").arg(path_);
        return false;
    }
    syncFolder(QFileInfo(path_).absolutePath());
    return true;
}

} // namespace report
