/*
 * A thin owner of one sound effect object, with the loop flag, the last started file and the last
 * error kept beside it.
 */
#pragma once
// The real player: Qt Multimedia's sound effect (uncompressed wave files).
#include "platform/ui/Sound.h"

#include <memory>

class QSoundEffect;

namespace ui
{

class QtSound : public Sound
{
public:
    QtSound();
    // Defined in the source file, where QSoundEffect is complete; unique_ptr cannot delete a type
    // that is only forward-declared.
    ~QtSound() override;

    bool play(const QString &file, WhenBusy whenBusy = WhenBusy::Replace) override;
    void stop() override;
    bool isPlaying() const override;
    void setLoop(bool loop) override { m_loop = loop; }
    bool loop() const override { return m_loop; }

    QString currentFile() const { return m_file; }
    QString errorString() const { return m_error; }

private:
    std::unique_ptr<QSoundEffect> m_effect;
    QString m_file;
    QString m_error;
    bool m_loop = false;
};

} // namespace ui
