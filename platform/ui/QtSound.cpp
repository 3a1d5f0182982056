/*
 * Plays one wave file at a time through a single reused QSoundEffect; a refused play() leaves the
 * running sound alone and only sets the error text. The loop setting takes effect at the next
 * play().
 */
#include "platform/ui/QtSound.h"

#include <QFileInfo>
#include <QSoundEffect>
#include <QUrl>

namespace ui
{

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
    // Setting a source makes the effect load it, so repeating the same file skips that.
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

} // namespace ui
