/*
 * Checks two sounds behind one interface: a silent one that records its calls for tests, and the
 * Qt one that opens real wave files. A sound installed with setSound is the one that sound()
 * returns until it is replaced, and installing null brings the Qt sound back. The tests build
 * their own small wave file, so they need no sound data from outside.
 */
#include "platform/ui/Sound.h"
#include "platform/ui/QtSound.h"

#include <QDataStream>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using Op = ui::SilentSound::Call::Op;
using WhenBusy = ui::Sound::WhenBusy;

namespace
{

// A short silent 8 kHz mono 16-bit wave file.
bool writeWave(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // 800 samples at 8000 per second last a tenth of a second; at two bytes each they take 1600
    // bytes.
    const quint32 samples = 800;
    const quint32 dataSize = samples * 2;
    QDataStream out(&file);
    // QDataStream writes big-endian by default, but a RIFF file needs little-endian numbers.
    out.setByteOrder(QDataStream::LittleEndian);
    // writeRawData is used for the tags because it puts no length in front of them.
    out.writeRawData("RIFF", 4);
    // The RIFF size leaves out the first 8 bytes of the file: 36 bytes of remaining header and
    // 1600 of data give 1636.
    out << quint32(36 + dataSize);
    out.writeRawData("WAVEfmt ", 8);
    // A 16-byte format block: PCM, one channel, 8000 samples and 16000 bytes per second, 2 bytes
    // per sample frame, 16 bits.
    out << quint32(16) << quint16(1) << quint16(1) << quint32(8000) << quint32(16000) << quint16(2)
        << quint16(16);
    out.writeRawData("data", 4);
    out << dataSize;
    for (quint32 i = 0; i < samples; ++i)
        out << qint16(0);
    return out.status() == QDataStream::Ok;
}

} // namespace

TEST(SilentSound, RecordsPlaysStopsAndLoop)
{
    ui::SilentSound sound;
    EXPECT_TRUE(sound.play("Alarm.wav"));
    EXPECT_TRUE(sound.isPlaying());
    EXPECT_FALSE(sound.play("Fire.wav", WhenBusy::Skip)); // busy: not played
    EXPECT_TRUE(sound.play("Fire.wav"));                  // replaces
    sound.setLoop(true);
    sound.stop();
    EXPECT_FALSE(sound.isPlaying());
    EXPECT_TRUE(sound.play("Warn.wav", WhenBusy::Skip));
    // Stands for a sound that ended by itself, so the next Skip call finds the player idle. It is
    // not recorded as a call.
    sound.finishPlaying();
    EXPECT_TRUE(sound.play("Trouble.wav", WhenBusy::Skip));

    EXPECT_EQ(sound.played(), QStringList({"Alarm.wav", "Fire.wav", "Warn.wav", "Trouble.wav"}));
    // Five plays, one setLoop and one stop. The refused play is recorded too, with played false,
    // but is missing from the list of played files.
    ASSERT_EQ(sound.calls().size(), 7);
    EXPECT_EQ(sound.calls().at(3).op, Op::SetLoop);
    EXPECT_EQ(sound.calls().at(4).op, Op::Stop);
    // The loop setting outlives stop() and applies to the next play.
    EXPECT_TRUE(sound.calls().at(5).loop);
    EXPECT_FALSE(sound.calls().at(1).played);
}

TEST(SilentSound, CanRefuseMissingFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeWave(dir.path() + "/Alarm.wav"));
    ui::SilentSound sound;
    // Must be switched on; in the test above, names of files that do not exist are accepted.
    sound.setCheckFiles(true);
    EXPECT_FALSE(sound.play(dir.path() + "/Fire.wav"));
    EXPECT_FALSE(sound.isPlaying());
    EXPECT_TRUE(sound.play(dir.path() + "/Alarm.wav"));
}

TEST(Sound, InstalledSoundIsUsedEverywhere)
{
    auto silent = std::make_unique<ui::SilentSound>();
    // Kept because ownership moves to setSound; the pointer is valid only until the next setSound
    // call.
    ui::SilentSound *fake = silent.get();
    ui::setSound(std::move(silent));
    ui::sound().play("Alarm.wav");
    EXPECT_EQ(fake->played(), QStringList{"Alarm.wav"});
    ui::setSound(nullptr);
    EXPECT_NE(dynamic_cast<ui::QtSound *>(&ui::sound()), nullptr);
    ui::setSound(nullptr);
}

TEST(QtSound, MissingFileIsNotPlayedAnExistingOneIs)
{
    QTemporaryDir dir;
    const QString wave = dir.path() + "/Alarm.wav";
    ASSERT_TRUE(writeWave(wave));
    ui::QtSound sound;
    EXPECT_FALSE(sound.play(dir.path() + "/Fire.wav"));
    EXPECT_FALSE(sound.errorString().isEmpty());
    EXPECT_FALSE(sound.play(dir.path())); // a folder
    sound.setLoop(true);
    EXPECT_TRUE(sound.loop());
    EXPECT_TRUE(sound.play(wave)); // started; whether a device makes it heard is not ours to test
    EXPECT_EQ(sound.currentFile(), wave);
    sound.stop();
    EXPECT_FALSE(sound.isPlaying());
}
