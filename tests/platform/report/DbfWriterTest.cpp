// dBASE tables written by the export writer and read back by an independent reader (python3's
// dbfread), with the header bytes checked against the dBASE III layout.
#include "platform/report/DbfWriter.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using report::DbfField;
using report::DbfWriter;

namespace
{

// Cyrillic letters of this test into code page 1251 (А..я are contiguous there).
QByteArray toCp1251(const QString &s)
{
    // Each character gives exactly one byte, so lengths in letters and in field bytes agree.
    // U+0410 maps to 0xC0 and U+044F to 0xC0 + 0x3F = 0xFF. Letters outside that range, such as Ё
    // (U+0401), become '?'.
    QByteArray out;
    for (QChar c : s) {
        const ushort u = c.unicode();
        if (u >= 0x0410 && u <= 0x044F)
            out.append(char(0xC0 + (u - 0x0410)));
        else
            out.append(u < 0x80 ? char(u) : '?');
    }
    return out;
}

// The records as dbfread sees them, with the code page taken from the header's language byte.
QJsonArray readBack(const QString &path)
{
    // Debian's interpreter, where python3-dbfread installs; another one on PATH may lack it.
    const QString python = QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                            : QStringLiteral("python3");
    QProcess p;
    // The script prints values as strings and None as JSON null, so the tests compare numbers as
    // text and can still tell a blank field. Strict decoding makes a byte that is invalid in the
    // header's code page an error instead of a silent replacement.
    p.start(python,
            {QStringLiteral("-c"),
             QStringLiteral("import sys, json, dbfread\n"
                            "t = dbfread.DBF(sys.argv[1], char_decode_errors='strict')\n"
                            "print(json.dumps([{k: (str(v) if v is not None else None) for k, v in r.items()} "
                            "for r in t], ensure_ascii=False))"),
             path});
    // ADD_FAILURE records the failure without leaving the function, which a fatal assertion could
    // not do in a helper that returns a value. The empty array then fails the caller's check of
    // the row count.
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        ADD_FAILURE() << "dbfread: " << p.readAllStandardError().toStdString();
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).array();
}

// The widths are tight on purpose for the rows below: ten digits hold 1234567890 exactly, and 19
// characters hold "17.12.2026 10:00:00" exactly.
const QList<DbfField> kFields{
    {QStringLiteral("ObjRef"), DbfField::Type::Numeric, 10, 0},
    {QStringLiteral("Name"), DbfField::Type::Character, 20, 0},
    {QStringLiteral("EventTime"), DbfField::Type::Character, 19, 0},
};

} // namespace

TEST(DbfWriter, CyrillicRowsReadBackByAnIndependentReader)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("EcspDB.dbf"));
    DbfWriter w(path, kFields, toCp1251);
    ASSERT_TRUE(w.isOpen()) << w.error().toStdString();
    ASSERT_TRUE(w.addRow({12, QStringLiteral("Склад Южный"), QStringLiteral("17.12.2026 10:00:00")}));
    // Blank values at both ends of the row, with a name longer than its field between them.
    ASSERT_TRUE(w.addRow({QVariant(), QStringLiteral("очень длинное название объекта"), QVariant()}));
    ASSERT_TRUE(w.addRow({1234567890LL, QByteArray("raw"), QStringLiteral("")}));
    ASSERT_TRUE(w.commit()) << w.error().toStdString();

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    ASSERT_GT(bytes.size(), 32);
    EXPECT_EQ(quint8(bytes[0]), 0x03) << "dBASE III without memo";
    EXPECT_EQ(quint8(bytes[29]), 0xC9) << "language driver: code page 1251";
    // The encoded name is looked for in the raw bytes as well, so the check doesn't depend on how
    // the reader decodes them.
    EXPECT_TRUE(bytes.contains(toCp1251(QStringLiteral("Склад Южный"))));

    const QJsonArray rows = readBack(path);
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].toObject()[QStringLiteral("ObjRef")].toString(), QStringLiteral("12"));
    EXPECT_EQ(rows[0].toObject()[QStringLiteral("Name")].toString(), QStringLiteral("Склад Южный"));
    EXPECT_EQ(rows[0].toObject()[QStringLiteral("EventTime")].toString(), QStringLiteral("17.12.2026 10:00:00"));
    EXPECT_TRUE(rows[1].toObject()[QStringLiteral("ObjRef")].isNull());
    // In this code page a letter takes one byte, so 20 bytes are 5 + 1 + 7 + 1 + 6 characters, and
    // the cut falls inside the last word. Text that is too long is shortened, while a number that
    // is too wide is refused, as the next test shows.
    EXPECT_EQ(rows[1].toObject()[QStringLiteral("Name")].toString(), QStringLiteral("очень длинное назван"))
        << "cut to the field's 20 bytes";
    EXPECT_EQ(rows[2].toObject()[QStringLiteral("ObjRef")].toString(), QStringLiteral("1234567890"));
    // Nothing left beside the table.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("EcspDB.dbf")});
}

// Each failure keeps the old export as it was and leaves no temporary file behind.
TEST(DbfWriter, AFailureKeepsTheOldFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("EcspObj.dbf"));
    {
        // Writes the export that must survive. The block ends the writer's life before the file is
        // read for comparison.
        DbfWriter old(path, kFields, toCp1251);
        ASSERT_TRUE(old.addRow({1, QStringLiteral("Старый"), QString()}));
        ASSERT_TRUE(old.commit());
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    // The file is opened again by name for each case. A handle kept open would go on reading the
    // old contents even if another file had been renamed over the path.
    f.close();

    struct Case {
        const char *name;
        std::function<void(DbfWriter &)> act;
    };
    const Case cases[] = {
        {"a number wider than its field", [](DbfWriter &w) {
             // Eleven digits don't fit the ten of ObjRef. The refused row also spoils the whole
             // export: commit fails afterwards, so a table with a row missing can't replace the
             // old one.
             EXPECT_FALSE(w.addRow({12345678901LL, QStringLiteral("x"), QString()}));
             EXPECT_FALSE(w.commit());
         }},
        {"abandoned without commit", [](DbfWriter &w) { EXPECT_TRUE(w.addRow({2, QStringLiteral("y"), QString()})); }},
        {"folder not writable at the end", [&](DbfWriter &w) {
             EXPECT_TRUE(w.addRow({3, QStringLiteral("z"), QString()}));
             // The target is a folder now: the rename cannot replace it.
             QFile::rename(path, path + QStringLiteral(".keep"));
             QDir().mkdir(path);
             // The file inside keeps the folder from being removed by a plain rmdir, so the path
             // stays blocked during the commit.
             QFile(path + QStringLiteral("/inside")).open(QIODevice::WriteOnly);
             EXPECT_FALSE(w.commit());
             EXPECT_FALSE(w.error().isEmpty());
             // The order matters: rmdir needs an empty folder, and QFile::rename doesn't
             // overwrite, so the path must be free before the old export moves back for the
             // comparison.
             QFile::remove(path + QStringLiteral("/inside"));
             QDir().rmdir(path);
             QFile::rename(path + QStringLiteral(".keep"), path);
         }},
    };
    for (const Case &c : cases) {
        {
            // The writer lives in a block of its own because the checks below must run after its
            // destructor. In the case without a commit, the destructor is the last chance to clear
            // up a temporary file.
            DbfWriter w(path, kFields, toCp1251);
            ASSERT_TRUE(w.isOpen()) << c.name;
            c.act(w);
        }
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << c.name;
        EXPECT_EQ(f.readAll(), before) << c.name;
        f.close();
        // Hidden files are listed too, so a leftover whose name starts with a dot would be seen.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("EcspObj.dbf")})
            << c.name;
    }

    // Bad field definitions are refused before any file is made.
    DbfWriter bad(dir.filePath(QStringLiteral("x.dbf")), {{QStringLiteral("TooLongName1"), DbfField::Type::Character, 5, 0}},
                  toCp1251);
    // The name has 12 characters, while a dBASE III field name holds at most ten. The writer stays
    // closed, and commit reports failure without creating the file.
    EXPECT_FALSE(bad.isOpen());
    EXPECT_FALSE(bad.commit());
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("x.dbf"))));
}
