#pragma once
// Sounds of the programs (alarm, fire, trouble, warning wave files), behind an interface so that
// tests hear nothing and can check what would have been played.
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace ui
{

class Sound
{
public:
    enum class WhenBusy {
        Replace, // a sound still playing is stopped for the new one
        Skip     // a sound still playing goes on; the new one is not played
    };

    virtual ~Sound();
    // Starts playing the wave file `file` without waiting for it (a relative name is taken from the
    // current folder). False when it is not played: the file is missing or unusable, or a sound is
    // playing and `whenBusy` is Skip.
    virtual bool play(const QString &file, WhenBusy whenBusy = WhenBusy::Replace) = 0;
    virtual void stop() = 0;
    virtual bool isPlaying() const = 0;
    // With loop set, the following sounds repeat until stopped.
    virtual void setLoop(bool loop) = 0;
    virtual bool loop() const = 0;
};

// Plays nothing; records every call.
class SilentSound : public Sound
{
public:
    struct Call {
        enum class Op { Play, Stop, SetLoop };
        Op op;
        QString file; // Play
        bool loop;    // Play (the loop setting in force) and SetLoop
        bool played;  // Play: what play() returned
    };

    bool play(const QString &file, WhenBusy whenBusy = WhenBusy::Replace) override;
    void stop() override;
    bool isPlaying() const override { return m_playing; }
    void setLoop(bool loop) override;
    bool loop() const override { return m_loop; }

    // The end of a sound that does not loop, as the real player would see it.
    void finishPlaying() { m_playing = false; }
    // When set, play() fails for files that do not exist, like the real player.
    void setCheckFiles(bool check) { m_checkFiles = check; }

    const QList<Call> &calls() const { return m_calls; }
    QStringList played() const; // files actually started, in order
    void clear() { m_calls.clear(); }

private:
    QList<Call> m_calls;
    bool m_playing = false;
    bool m_loop = false;
    bool m_checkFiles = false;
};

// Installs the sound every part of the program uses; nullptr puts the default back, which is made
// on first use: the real player (Qt Multimedia) in a program that called ui::useWidgetDialogs(),
// else a SilentSound.
void setSound(std::unique_ptr<Sound> sound);
Sound &sound();
// What makes the default sound (see sound()); an empty function makes SilentSound the default.
void setSoundFactory(std::function<std::unique_ptr<Sound>()> factory);

} // namespace ui
