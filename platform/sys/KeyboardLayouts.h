#pragma once
// The computer's input languages as the programs see them: a list of layouts, the active one, and
// a slot for the layout to return to after a log-in dialog. Switching the real input method is the
// desktop's business; this keeps the state the windows use (which layout the password edit expects).
#include <QString>
#include <QStringList>

namespace sys
{

class KeyboardLayouts
{
public:
    static constexpr int MaxLayouts = 64;

    // Layout names such as "ru", "uk", "en" or "en_US"; at most MaxLayouts are kept. Empty: the
    // names in $STATION_KEYBOARD_LAYOUTS (comma-separated) when set, else "ru", "uk", "en".
    explicit KeyboardLayouts(const QStringList &layouts = {});

    void setLayouts(const QStringList &layouts);
    QStringList layouts() const { return m_layouts; }
    int count() const { return static_cast<int>(m_layouts.size()); }

    int current() const { return m_current; }
    QString currentName() const;
    // Makes layout `index` the active one; false (nothing changes) for an index outside the list.
    bool activate(int index);

    // Positions of the last Russian ("ru"), Ukrainian ("uk", "ua") and English ("en", "us", "gb")
    // layout, judged by the language part of the name; -1 when the computer has none.
    int russianLayout() const { return m_russian; }
    int ukrainianLayout() const { return m_ukrainian; }
    int englishLayout() const { return m_english; }

    // Keeps the active layout, for a dialog that switches and later switches back.
    void remember() { m_remembered = m_current; }
    // Switches back to the remembered layout (false when nothing was remembered or it is gone).
    bool restore();

private:
    QStringList m_layouts;
    int m_current = 0;
    int m_remembered = -1;
    int m_russian = -1;
    int m_ukrainian = -1;
    int m_english = -1;
};

} // namespace sys
