/*
 * Holds the program's one current sound, and a silent player that logs its calls. sound() returns
 * the installed object; when there is none it asks the factory, then falls back to SilentSound,
 * and keeps the result until setSound() replaces it. A factory set later therefore has no effect
 * on a sound already made.
 */
#include "platform/ui/Sound.h"

#include <QFileInfo>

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

namespace
{
std::unique_ptr<Sound> &installedSound()
{
    static std::unique_ptr<Sound> current;
    return current;
}

std::function<std::unique_ptr<Sound>()> &soundFactory()
{
    static std::function<std::unique_ptr<Sound>()> factory;
    return factory;
}
} // namespace

void setSound(std::unique_ptr<Sound> sound)
{
    // Destroys the previous sound, so a reference kept from sound() must not be used after this.
    installedSound() = std::move(sound);
}

void setSoundFactory(std::function<std::unique_ptr<Sound>()> factory)
{
    soundFactory() = std::move(factory);
}

Sound &sound()
{
    std::unique_ptr<Sound> &current = installedSound();
    if (!current && soundFactory())
        current = soundFactory()();
    // Reached also when the factory returned null, so the dereference below has an object in
    // either case.
    if (!current)
        current = std::make_unique<SilentSound>();
    return *current;
}

} // namespace ui
