#pragma once
// A player that plays nothing and appends one line "time<TAB>file" per sound to a file
// (STATION_SOUND_LOG), so that the real program can be checked on a machine without sound.
#include "platform/ui/Sound.h"

namespace ws
{

class SoundLog : public ui::Sound
{
public:
    explicit SoundLog(const QString &path) : path_(path) {}
    bool play(const QString &file, WhenBusy whenBusy = WhenBusy::Replace) override;
    void stop() override {}
    bool isPlaying() const override { return false; }
    void setLoop(bool loop) override { loop_ = loop; }
    bool loop() const override { return loop_; }

private:
    QString path_;
    bool loop_ = false;
};

// Installs the logging player when STATION_SOUND_LOG names a file; true when installed.
bool installSoundLogFromEnvironment();

} // namespace ws
