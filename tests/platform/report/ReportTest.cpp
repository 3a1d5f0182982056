/*
 * Builds one sample report with a chosen number of detail lines and checks it in its different
 * forms: the line model, the page count, the plain text, and the PDF as the external tools
 * pdftotext and pdfinfo see it. Tests that need one of these tools are skipped where it isn't
 * installed. The others cover the numbered preview files, the paper size and the date and time
 * formats.
 */
#include "platform/report/Report.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using report::Band;
using report::Cell;

namespace
{

// The text of a PDF as pdftotext reads it (layout kept).
QString pdfText(const QString &path)
{
    QProcess p;
    // The final "-" sends the text to standard output. If the tool doesn't finish, the text
    // returned contains none of the phrases searched for, so the caller's checks fail and print
    // it.
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    if (!p.waitForFinished(30000))
        return QStringLiteral("<pdftotext did not finish>");
    return QString::fromUtf8(p.readAllStandardOutput());
}

report::Report sample(int details)
{
    report::Report r("CardRep", "  Печать карточки объекта охраны ");
    // The model keeps %PAGE% and %PAGES% as written; they are replaced on output, since the total
    // isn't known until the lines have been split into pages.
    r.addLine(Band::PageHeader, {Cell{"Объект Склад", 0, 0, Qt::AlignLeft, true, 0},
                                 Cell{"Стр. %PAGE% из %PAGES%", 150, 40, Qt::AlignRight, false, 0}});
    r.addTexts(Band::Title, {"Пультовой номер : ", "12"}, {0, 40});
    for (int i = 1; i <= details; ++i)
        r.addTexts(Band::Detail, {QStringLiteral("Зона %1").arg(i), QStringLiteral("Описание %1").arg(i)},
                   {10, 40});
    r.addTexts(Band::Summary, {"Инженер ПЦН  ___________"}, {0});
    return r;
}

} // namespace

TEST(Report, ModelKeepsLinesAndCellsInOrder)
{
    const report::Report r = sample(2);
    // Cells of a line are joined by tabs, and the bands come out as header, title, details,
    // summary.
    EXPECT_EQ(r.lineTexts(),
              QStringList({"Объект Склад\tСтр. %PAGE% из %PAGES%", "Пультовой номер : \t12",
                           "Зона 1\tОписание 1", "Зона 2\tОписание 2", "Инженер ПЦН  ___________"}));
    EXPECT_EQ(r.lines(Band::Detail).size(), 2);
    EXPECT_EQ(r.pageCount(), 1);
}

TEST(Report, LongReportsBreakIntoPagesWithTheHeaderOnEach)
{
    const report::Report r = sample(200);
    const int pages = r.pageCount();
    ASSERT_GT(pages, 1);
    const QString text = r.toText();
    const QStringList pageTexts = text.split('\f');
    // Form feeds stand between pages and not after the last one, or the split would give one piece
    // too many.
    ASSERT_EQ(pageTexts.size(), pages);
    for (int i = 0; i < pages; ++i)
        EXPECT_TRUE(pageTexts[i].contains(QStringLiteral("Стр. %1 из %2").arg(i + 1).arg(pages)))
            << pageTexts[i].left(200).toStdString();
    // Every detail line is there once, in order.
    int last = -1;
    for (int i = 1; i <= 200; ++i) {
        // The space after the number keeps "Зона 1 " from matching "Зона 10". A missing line gives
        // -1, which is never greater than last, so it fails as well.
        const int at = text.indexOf(QStringLiteral("Зона %1 ").arg(i));
        ASSERT_GT(at, last) << i;
        last = at;
    }
    EXPECT_TRUE(pageTexts.last().contains("Инженер ПЦН"));
}

TEST(Report, TextPlacesCellsAtColumns)
{
    const report::Report r = sample(1);
    const QStringList lines = r.toText().split('\n');
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[1].toStdString(), "Пультовой номер :   12"); // column 20 (40 mm)
    EXPECT_EQ(lines[2].toStdString(), "     Зона 1         Описание 1");
}

TEST(Report, PdfHoldsTheTextInOrder)
{
    if (QStandardPaths::findExecutable("pdftotext").isEmpty())
        GTEST_SKIP() << "pdftotext is not installed";
    QTemporaryDir dir;
    const QString path = dir.filePath("card.pdf");
    ASSERT_TRUE(sample(3).savePdf(path));
    const QString text = pdfText(path);
    const int title = text.indexOf("Пультовой номер");
    const int zone1 = text.indexOf("Зона 1");
    const int zone3 = text.indexOf("Зона 3");
    const int summary = text.indexOf("Инженер ПЦН");
    // The chain starts at 0 and must rise, so a phrase that is missing (-1) breaks it at some
    // step.
    EXPECT_GE(title, 0) << text.toStdString();
    EXPECT_GT(zone1, title);
    EXPECT_GT(zone3, zone1);
    EXPECT_GT(summary, zone3);
    EXPECT_TRUE(text.contains("Стр. 1 из 1"));
}

TEST(Report, PreviewWritesNumberedFilesUnderTheReportFolder)
{
    QTemporaryDir dir;
    // Sends the preview files into the temporary folder, which removes them at the end of the
    // test.
    qputenv("STATION_REPORT_DIR", dir.filePath("out").toUtf8());
    const report::Report r = sample(1);
    ASSERT_TRUE(report::preview(r));
    const QString first = report::lastPreviewFile();
    ASSERT_TRUE(report::preview(r));
    const QString second = report::lastPreviewFile();
    qunsetenv("STATION_REPORT_DIR");
    EXPECT_TRUE(first.endsWith("-CardRep.pdf")) << first.toStdString();
    // The second preview gets a new name, so it doesn't overwrite a file that may still be open in
    // a viewer.
    EXPECT_NE(first, second);
    EXPECT_TRUE(QFile::exists(first));
    EXPECT_TRUE(QFile::exists(second));
    // A plain text copy with the same base name lies beside each PDF checked here.
    QString txt = second;
    txt.replace(".pdf", ".txt");
    QFile f(txt);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(f.readAll()).contains("Пультовой номер"));
}

namespace
{

// The page size pdfinfo reports ("Page size:      841.89 x 595.276 pts (A4)"): width and height in
// millimetres.
QSizeF pdfPageSizeMm(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("pdfinfo"), {path});
    if (!p.waitForFinished(30000))
        return {};
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QRegularExpression re(QStringLiteral("Page size:\\s+([0-9.]+) x ([0-9.]+) pts"));
    const auto m = re.match(out);
    // A default QSizeF is -1 x -1, so a failed reading can't pass for a real page size.
    if (!m.hasMatch())
        return {};
    // A point is 1/72 inch and an inch is 25.4 mm: 841.89 * 25.4 / 72 gives 297 mm.
    return {m.captured(1).toDouble() * 25.4 / 72, m.captured(2).toDouble() * 25.4 / 72};
}

} // namespace

TEST(Report, PaperInMillimetresTurnsOnItsSide)
{
    if (QStandardPaths::findExecutable("pdfinfo").isEmpty())
        GTEST_SKIP() << "pdfinfo is not installed";
    struct Case {
        double w, h;
        bool landscape;
        // Landscape swaps width and height, also for a size that is no standard sheet: 250 x 320
        // becomes 320 x 250.
        double pageW, pageH;
    } cases[] = {{210, 297, false, 210, 297}, {210, 297, true, 297, 210}, {250, 320, true, 320, 250}};
    for (const Case &c : cases) {
        report::Report r = sample(3);
        r.setPaper(c.w, c.h, c.landscape);
        EXPECT_DOUBLE_EQ(r.pageWidthMm(), c.pageW);
        // The content is 20 mm narrower than the page after turning: 190 mm for a width of 210,
        // 277 mm for 297.
        EXPECT_DOUBLE_EQ(r.contentWidthMm(), c.pageW - 20);
        QTemporaryDir dir;
        const QString path = dir.filePath("paper.pdf");
        ASSERT_TRUE(r.savePdf(path));
        const QSizeF size = pdfPageSizeMm(path);
        EXPECT_NEAR(size.width(), c.pageW, 1) << c.w << "x" << c.h << " landscape " << c.landscape;
        EXPECT_NEAR(size.height(), c.pageH, 1) << c.w << "x" << c.h << " landscape " << c.landscape;
    }
}

TEST(Report, ALowerPageHoldsFewerLines)
{
    report::Report portrait = sample(120), landscape = sample(120);
    landscape.setPaper(210, 297, true);
    // On its side the sheet is 210 mm high instead of 297, so the same 120 details need more
    // pages.
    EXPECT_GT(landscape.pageCount(), portrait.pageCount());
}

TEST(Report, DatesAndTimesOfTheReports)
{
    EXPECT_EQ(report::dateText(QDate(2026, 3, 7)), QStringLiteral("07.03.2026"));
    // Seconds are dropped, not rounded: 08:05:59 stays 08:05.
    EXPECT_EQ(report::timeText(QTime(8, 5, 59)), QStringLiteral("08:05"));
    EXPECT_EQ(report::dateText(QDate()), QString());
    EXPECT_EQ(report::timeText(QTime()), QString());
}
