#include "platform/ui/Sound.h"

#include "platform/ui/QtSound.h"

#include <QFileInfo>
#include <QSoundEffect>
#include <QUrl>

namespace ui
{

Sound::~Sound() = default;

bool SilentSound::play(const QString &file, WhenBusy whenBusy)
{
    bool played = true;
    if (m_checkFiles && !QFileInfo(file).isFile())
        played = false;
    else if (m_playing && whenBusy == WhenBusy::Skip)
        played = false;
    if (played)
        m_playing = true;
    m_calls.append({Call::Op::Play, file, m_loop, played});
    return played;
}

void SilentSound::stop()
{
    m_playing = false;
    m_calls.append({Call::Op::Stop, QString(), m_loop, false});
}

void SilentSound::setLoop(bool loop)
{
    m_loop = loop;
    m_calls.append({Call::Op::SetLoop, QString(), loop, false});
}

QStringList SilentSound::played() const
{
    QStringList out;
    for (const Call &call : m_calls)
        if (call.op == Call::Op::Play && call.played)
            out << call.file;
    return out;
}

QtSound::QtSound() : m_effect(std::make_unique<QSoundEffect>()) {}

QtSound::~QtSound() = default;

bool QtSound::play(const QString &file, WhenBusy whenBusy)
{
    const QFileInfo info(file);
    if (!info.isFile() || !info.isReadable()) {
        m_error = QStringLiteral("sound file %1 not found").arg(file);
        return false;
    }
    if (whenBusy == WhenBusy::Skip && isPlaying()) {
        m_error = QStringLiteral("a sound is playing");
        return false;
    }
    m_effect->stop();
    const QUrl source = QUrl::fromLocalFile(info.absoluteFilePath());
    if (m_effect->source() != source)
        m_effect->setSource(source);
    m_effect->setLoopCount(m_loop ? QSoundEffect::Infinite : 1);
    m_effect->play();
    m_file = info.absoluteFilePath();
    m_error.clear();
    return true;
}

void QtSound::stop()
{
    m_effect->stop();
}

bool QtSound::isPlaying() const
{
    return m_effect->isPlaying();
}

namespace
{
std::unique_ptr<Sound> &installedSound()
{
    static std::unique_ptr<Sound> current;
    return current;
}
} // namespace

void setSound(std::unique_ptr<Sound> sound)
{
    installedSound() = std::move(sound);
}

Sound &sound()
{
    std::unique_ptr<Sound> &current = installedSound();
    if (!current)
        current = std::make_unique<QtSound>();
    return *current;
}

} // namespace ui
