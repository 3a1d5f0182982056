// The workstation links only common/ and platform/: none of its sources includes a header of the
// server or the configurator.
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

// Reads the sources under STATION_SOURCE_DIR from disk and checks the quoted includes against the
// allowed folder prefixes, so a forbidden header is caught even where it compiles and links.
TEST(Layering, WorkstationIncludesOnlyCommonAndPlatform)
{
    const QString root = QStringLiteral(STATION_SOURCE_DIR "/workstation");
    // Multiline mode lets ^ match at the start of a line, not just of the text. Angle-bracket
    // includes are not matched.
    const QRegularExpression include(QStringLiteral("^\\s*#\\s*include\\s*\"([^\"]+)\""),
                                     QRegularExpression::MultilineOption);
    int files = 0;
    QDirIterator it(root, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        ++files;
        const QString text = QString::fromUtf8(f.readAll());
        for (auto m = include.globalMatch(text); m.hasNext();) {
            const QString header = m.next().captured(1);
            EXPECT_TRUE(header.startsWith(QLatin1String("common/")) ||
                        header.startsWith(QLatin1String("platform/")) ||
                        header.startsWith(QLatin1String("workstation/")))
                << qPrintable(f.fileName()) << " includes " << qPrintable(header);
        }
    }
    // With a wrong root the loop finds nothing and would otherwise pass without a check.
    EXPECT_GT(files, 0);
}
