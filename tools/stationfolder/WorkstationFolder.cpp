/*
 * Fills in a dispatcher workstation's program folder in steps: directories first, then the
 * database with its mCE table, then the sounds. Each sound is synthesized in memory as a 44-byte
 * header followed by samples, then written at once. A table or wave file is made after a test that
 * it is absent, so existing ones stay untouched. writeToneWave reports failure by its result,
 * which writeWaveFiles turns into an exception.
 */
#include "WorkstationFolder.h"

#include "common/Schema.h"
#include "platform/db/Database.h"
#include "platform/db/Session.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <cmath>
#include <stdexcept>

namespace
{

// Low byte first on any host, as RIFF requires: 16 becomes 10 00 00 00.
void putLe32(QByteArray &b, quint32 v)
{
    char c[4];
    qToLittleEndian(v, c);
    b.append(c, 4);
}

void putLe16(QByteArray &b, quint16 v)
{
    char c[2];
    qToLittleEndian(v, c);
    b.append(c, 2);
}

} // namespace

bool writeToneWave(const QString &path, int hz, int beeps)
{
    constexpr int rate = 22050;
    QByteArray pcm;
    for (int n = 0; n < beeps; ++n) {
        // One tone is 22050 / 4 = 5512 samples; the fade spans 400 of them at either end, about 18
        // ms.
        for (int i = 0; i < rate / 4; ++i) {
            // A short fade in and out keeps the tone free of clicks.
            const double env = std::min(1.0, std::min(i, rate / 4 - i) / 400.0);
            // The cast goes through qint16 because converting a negative double straight to an
            // unsigned type is undefined.
            putLe16(pcm, quint16(qint16(9000 * env * std::sin(2 * M_PI * hz * i / rate))));
        }
        // 2756 silent samples of two bytes, an eighth of a second.
        pcm.append(QByteArray(rate / 8 * 2, '\0'));
    }
    QByteArray wav("RIFF");
    // The RIFF size omits its own first 8 bytes, hence 44 - 8 = 36; three beeps hold 49608 bytes
    // of samples, giving 49644.
    putLe32(wav, quint32(36 + pcm.size()));
    wav += "WAVEfmt ";
    putLe32(wav, 16);
    putLe16(wav, 1);        // PCM
    putLe16(wav, 1);        // mono
    putLe32(wav, rate);     // sample rate
    putLe32(wav, rate * 2); // byte rate
    putLe16(wav, 2);        // block align
    putLe16(wav, 16);       // bits
    wav += "data";
    putLe32(wav, quint32(pcm.size()));
    wav += pcm;
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(wav) == wav.size();
}

QStringList createWorkstationFolder(const QString &root, const QString &tablePassword)
{
    QStringList created;
    const QString src = root + QStringLiteral("/VeskDB/Src");
    const QString logs = root + QStringLiteral("/logs");
    if (!QDir().mkpath(src) || !QDir().mkpath(logs))
        throw std::runtime_error("cannot create the folders under " + root.toStdString());
    if (!tablePassword.isEmpty())
        db::Session::instance().setTablePassword(tablePassword);
    auto ref = db::Database::openFolder(src, true);
    // A database that already has a password keeps it.
    if (!tablePassword.isEmpty() && !ref->hasPassword())
        ref->setPassword(tablePassword);
    if (!ref->hasTable(QStringLiteral("mCE"))) {
        const db::TableDef *def = schema::findTable(QStringLiteral("mCE"));
        if (!def)
            throw std::runtime_error("no definition of mCE");
        ref->createTable(*def);
        if (!tablePassword.isEmpty() && def->passwordProtected)
            ref->setProtected(QStringLiteral("mCE"), true);
        created << QStringLiteral("VeskDB/Src:mCE");
    }
    for (const QString &name : writeWaveFiles(logs))
        created << QStringLiteral("logs/") + name;
    return created;
}

QStringList writeWaveFiles(const QString &folder)
{
    const struct {
        const char *name;
        int hz, beeps;
    } waves[] = {{"Alarm.wav", 880, 3}, {"Fire.wav", 1320, 4}, {"Trouble.wav", 520, 2}, {"Warn.wav", 660, 1}};
    QStringList written;
    for (const auto &w : waves) {
        const QString path = folder + QLatin1Char('/') + QString::fromLatin1(w.name);
        if (QFileInfo::exists(path))
            continue;
        if (!writeToneWave(path, w.hz, w.beeps))
            throw std::runtime_error("cannot write " + path.toStdString());
        written << QString::fromLatin1(w.name);
    }
    return written;
}
