/*
 * Holds a list of layout names and the index of the active one. The names are sorted by language
 * once, when the list is set, so asking for the Russian, Ukrainian or English position later is a
 * plain read. Setting a new list resets the active, remembered and language positions together,
 * because an index into the old list means nothing in the new one.
 */
#include "platform/sys/KeyboardLayouts.h"

#include <QRegularExpression>
#include <QtGlobal>

namespace sys
{

namespace
{

// Cuts at the first separator, so "en_US" and "EN-gb" both give "en"; a name that begins with a
// separator gives an empty string and matches no language.
QString language(const QString &layout)
{
    static const QRegularExpression separators(QStringLiteral("[-_:.( ]"));
    return layout.section(separators, 0, 0).trimmed().toLower();
}

} // namespace

KeyboardLayouts::KeyboardLayouts(const QStringList &layouts)
{
    QStringList list = layouts;
    if (list.isEmpty()) {
        const QString configured = qEnvironmentVariable("STATION_KEYBOARD_LAYOUTS");
        for (const QString &name : configured.split(QLatin1Char(','), Qt::SkipEmptyParts))
            if (!name.trimmed().isEmpty())
                list << name.trimmed();
    }
    if (list.isEmpty())
        list = {QStringLiteral("ru"), QStringLiteral("uk"), QStringLiteral("en")};
    setLayouts(list);
}

void KeyboardLayouts::setLayouts(const QStringList &layouts)
{
    m_layouts = layouts.mid(0, MaxLayouts);
    m_current = 0;
    m_remembered = -1;
    m_russian = m_ukrainian = m_english = -1;
    // The scan does not stop at a match: for "en", "ru", "us" the English position ends as 2.
    for (int i = 0; i < count(); ++i) {
        const QString lang = language(m_layouts.at(i));
        if (lang == QLatin1String("ru"))
            m_russian = i;
        else if (lang == QLatin1String("uk") || lang == QLatin1String("ua"))
            m_ukrainian = i;
        else if (lang == QLatin1String("en") || lang == QLatin1String("us") || lang == QLatin1String("gb"))
            m_english = i;
    }
}

QString KeyboardLayouts::currentName() const
{
    return (m_current >= 0 && m_current < count()) ? m_layouts.at(m_current) : QString();
}

bool KeyboardLayouts::activate(int index)
{
    if (index < 0 || index >= count())
        return false;
    m_current = index;
    return true;
}

bool KeyboardLayouts::restore()
{
    const int index = m_remembered;
    // The slot is cleared before use, so a second restore() without a new remember() ends in
    // activate(-1) and returns false.
    m_remembered = -1;
    return activate(index);
}

} // namespace sys
