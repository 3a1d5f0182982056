/*
 * Places banded lines on pages and outputs them by painter or as text. layout() fills pages with
 * the heights that lineHeightMm() measures, and both render() and toText() walk its pages, putting
 * the page header lines first on each. The heights do not depend on the output device, so the page
 * count, the PDF, the printer and the text break at the same lines. Positions stay in millimetres
 * from the margins until drawLine() adds the margin and scales to device dots.
 */
#include "platform/report/Report.h"

#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <cmath>

namespace report
{

namespace
{

constexpr double MarginMm = 10;
constexpr double MinPaperMm = 2 * MarginMm + 20; // room for at least a column of text
constexpr double MmPerPoint = 25.4 / 72.0;
constexpr double LayoutDpmm = 96.0 / 25.4; // font metrics are measured at screen resolution
constexpr double CharMm = 2.0;             // one character column of the text export

QString &lastFile()
{
    static QString file;
    return file;
}

// Shared by preview() and print(), since both write their files through writeFiles().
int &previewCounter()
{
    static int n = 0;
    return n;
}

// Works on its own copy of the text: "%PAGE% / %PAGES%" on page 2 of 5 gives "2 / 5".
QString substitute(QString text, int page, int pages)
{
    return text.replace(QLatin1String("%PAGES%"), QString::number(pages))
        .replace(QLatin1String("%PAGE%"), QString::number(page));
}

// The pair "\r\n" goes first so that it becomes one space; the other order would leave the "\r" in
// the text.
QString flat(QString text)
{
    return text.replace(QLatin1String("\r\n"), QLatin1String(" "))
        .replace(QLatin1Char('\n'), QLatin1Char(' '));
}

} // namespace

Report::Report(const QString &name, const QString &caption) : name_(name), caption_(caption) {}

// Each side is raised to at least 40 mm, which leaves 20 mm or more inside the margins. Set the
// paper before addTexts() is used without positions, because that spreads its cells over the width
// known at that moment.
void Report::setPaper(double widthMm, double heightMm, bool landscape)
{
    paperWidthMm_ = std::max(MinPaperMm, widthMm);
    paperHeightMm_ = std::max(MinPaperMm, heightMm);
    landscape_ = landscape;
}

double Report::pageWidthMm() const
{
    return landscape_ ? paperHeightMm_ : paperWidthMm_;
}

double Report::pageHeightMm() const
{
    return landscape_ ? paperWidthMm_ : paperHeightMm_;
}

double Report::contentWidthMm() const
{
    return pageWidthMm() - 2 * MarginMm;
}

double Report::contentHeightMm() const
{
    return pageHeightMm() - 2 * MarginMm;
}

// The reference points into lines_, so use it before adding the next line: growing the list may
// move its elements.
Line &Report::addLine(Band band, const QList<Cell> &cells)
{
    Line line;
    line.band = band;
    line.cells = cells;
    lines_ << line;
    return lines_.last();
}

Line &Report::addTexts(Band band, const QStringList &texts, const QList<double> &lefts)
{
    QList<Cell> cells;
    for (int i = 0; i < texts.size(); ++i) {
        Cell c;
        c.text = texts[i];
        // A text without a given position starts at its even share of the width: four texts on A4
        // portrait (190 mm inside the margins) start at 0, 47.5, 95 and 142.5 mm. The cell width
        // stays 0, so a long text is wrapped at the right margin, not at the next column.
        c.left = i < lefts.size() ? lefts[i] : i * (contentWidthMm() / std::max<qsizetype>(1, texts.size()));
        cells << c;
    }
    return addLine(band, cells);
}

QList<Line> Report::lines(Band band) const
{
    QList<Line> out;
    for (const Line &l : lines_)
        if (l.band == band)
            out << l;
    return out;
}

// Page placeholders appear here unreplaced, as no page is known before layout.
QStringList Report::lineTexts() const
{
    QStringList out;
    for (const Line &l : lines_) {
        QStringList cells;
        for (const Cell &c : l.cells)
            cells << c.text;
        out << cells.join(QLatin1Char('\t'));
    }
    return out;
}

// Used for both measuring and drawing, so that the text wraps in the space reserved for it.
QFont Report::cellFont(const Cell &c) const
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPointSizeF(c.pointSize > 0 ? c.pointSize : pointSize_);
    f.setBold(c.bold);
    return f;
}

double Report::lineHeightMm(const Line &line, double) const
{
    // A line without cells still takes one row at the report's font size.
    double h = pointSize_ * 1.3 * MmPerPoint;
    for (const Cell &c : line.cells) {
        const QFont f = cellFont(c);
        // The 5 mm floor keeps a usable width for a cell that starts at or beyond the right
        // margin. drawLine() applies the same rule and must stay in step, or text would wrap
        // differently from what was measured.
        const double widthMm = c.width > 0 ? c.width : std::max(5.0, contentWidthMm() - c.left);
        const QFontMetricsF fm(f);
        const QRectF r =
            fm.boundingRect(QRectF(0, 0, widthMm * LayoutDpmm, 1e6), Qt::TextWordWrap | int(c.align),
                            c.text.isEmpty() ? QStringLiteral(" ") : c.text);
        // Only the number of wrapped rows is taken from the font metrics; the row height itself
        // comes from the point size.
        const double linesOfText = std::max(1.0, std::round(r.height() / fm.lineSpacing()));
        h = std::max(h, linesOfText * f.pointSizeF() * 1.3 * MmPerPoint);
    }
    return h + line.gapBefore + (line.frame ? 0.8 : 0) + 0.6;
}

// Fills pages greedily, with the header's height reserved on each. With 277 mm available and
// unframed 9 point lines of 4.73 mm, one header line leaves room for 57 body lines. There is at
// least one page, even for an empty report.
QList<Report::Page> Report::layout(double pageHeightMm, double dpmm) const
{
    double headerMm = 0;
    for (const Line &l : lines_)
        if (l.band == Band::PageHeader)
            headerMm += lineHeightMm(l, dpmm);
    QList<Page> pages;
    pages << Page{};
    double used = headerMm;
    for (int i = 0; i < lines_.size(); ++i) {
        const Line &l = lines_[i];
        // Header lines are left out of the page lists wherever they were added; the callers draw
        // them separately.
        if (l.band == Band::PageHeader)
            continue;
        const double h = lineHeightMm(l, dpmm);
        // A line taller than the page is still placed once the page has no body lines; without
        // that test an empty page would come before it.
        if (used + h > pageHeightMm && !pages.last().lines.isEmpty()) {
            pages << Page{};
            used = headerMm;
        }
        pages.last().lines << i;
        used += h;
    }
    return pages;
}

int Report::pageCount() const
{
    return int(layout(contentHeightMm(), LayoutDpmm).size());
}

void Report::drawLine(QPainter &p, const Line &line, double topMm, double dpmm, double widthMm, int page,
                      int pages) const
{
    const double h = lineHeightMm(line, dpmm);
    const double textTop = topMm + line.gapBefore;
    for (const Cell &c : line.cells) {
        p.setFont(cellFont(c));
        const double w = c.width > 0 ? c.width : std::max(5.0, widthMm - c.left);
        // The margin is added here because render() gives the device a page layout with zero
        // margins.
        const QRectF r((MarginMm + c.left) * dpmm, (MarginMm + textTop) * dpmm, w * dpmm,
                       (h - line.gapBefore) * dpmm);
        QString text = c.text;
        // In other bands the placeholders are printed literally.
        if (line.band == Band::PageHeader)
            text = substitute(text, page, pages);
        p.drawText(r, int(c.align) | Qt::TextWordWrap, text);
    }
    if (line.frame) {
        // The rule runs 0.4 mm above the line's bottom edge, inside the extra height that
        // lineHeightMm() adds for a frame.
        const double y = (MarginMm + topMm + h - 0.4) * dpmm;
        p.drawLine(QPointF(MarginMm * dpmm, y), QPointF((MarginMm + widthMm) * dpmm, y));
    }
}

bool Report::render(QPagedPaintDevice &device) const
{
    // The size is given unturned, since the orientation below does the swapping. ExactMatch keeps
    // an unusual size from being replaced by a similar standard one.
    const QPageSize paper(QSizeF(paperWidthMm_, paperHeightMm_), QPageSize::Millimeter, QString(),
                          QPageSize::ExactMatch);
    device.setPageLayout(QPageLayout(paper, landscape_ ? QPageLayout::Landscape : QPageLayout::Portrait,
                                     QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter));
    QPainter p;
    if (!p.begin(&device))
        return false;
    const double dpmm = device.logicalDpiX() / 25.4;
    const QList<Page> pages = layout(contentHeightMm(), dpmm);
    for (int n = 0; n < pages.size(); ++n) {
        // Beginning to paint already supplies the first page.
        if (n > 0)
            device.newPage();
        double top = 0;
        for (const Line &l : lines_) {
            if (l.band != Band::PageHeader)
                continue;
            drawLine(p, l, top, dpmm, contentWidthMm(), n + 1, int(pages.size()));
            top += lineHeightMm(l, dpmm);
        }
        for (int i : pages[n].lines) {
            drawLine(p, lines_[i], top, dpmm, contentWidthMm(), n + 1, int(pages.size()));
            top += lineHeightMm(lines_[i], dpmm);
        }
    }
    return p.end();
}

bool Report::savePdf(const QString &path) const
{
    QPdfWriter writer(path);
    // Must precede render(), which takes its scale from the device resolution.
    writer.setResolution(300);
    writer.setTitle(caption_.isEmpty() ? name_ : caption_);
    writer.setCreator(QStringLiteral("Vesk"));
    return render(writer) && QFile::exists(path);
}

// Each line becomes one row of characters, even where the PDF wraps it, while the pages are still
// divided by the measured heights.
QString Report::toText() const
{
    const QList<Page> pages = layout(contentHeightMm(), LayoutDpmm);
    auto lineText = [](const Line &l, int page, int pages) {
        QString out;
        for (const Cell &c : l.cells) {
            QString text = flat(l.band == Band::PageHeader ? substitute(c.text, page, pages) : c.text);
            int col = int(std::lround(c.left / CharMm));
            // A right-aligned cell needs a width to end at: left 100, width 30 and a text of 5
            // characters give column 50 + 15 - 5 = 60. Other cells start at their left column.
            if (c.width > 0 && (c.align & Qt::AlignRight)) {
                const int w = int(std::lround(c.width / CharMm));
                col += std::max(0, w - int(text.size()));
            }
            // When the previous text already reaches this column, one space keeps the two apart
            // and the rest of the row shifts right.
            if (out.size() < col)
                out += QString(col - out.size(), QLatin1Char(' '));
            else if (!out.isEmpty() && !out.endsWith(QLatin1Char(' ')))
                out += QLatin1Char(' ');
            out += text;
        }
        while (out.endsWith(QLatin1Char(' ')))
            out.chop(1);
        return out;
    };
    QStringList out;
    for (int n = 0; n < pages.size(); ++n) {
        QStringList page;
        for (const Line &l : lines_)
            if (l.band == Band::PageHeader)
                page << lineText(l, n + 1, int(pages.size()));
        for (int i : pages[n].lines) {
            // A gap of 3 mm or more becomes one blank row; smaller gaps vanish.
            if (lines_[i].gapBefore >= 3)
                page << QString();
            page << lineText(lines_[i], n + 1, int(pages.size()));
        }
        out << page.join(QLatin1Char('\n'));
    }
    return out.join(QStringLiteral("\n\f")) + QLatin1Char('\n');
}

bool Report::saveText(const QString &path) const
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Written bytes may still be buffered, so a failure such as a full disk can first show in the
    // flush.
    return f.write(toText().toUtf8()) >= 0 && f.flush();
}

namespace
{

// The number is used up even when writing fails, and the PDF path is remembered either way. If the
// PDF fails, the text file is not attempted.
bool writeFiles(const Report &report)
{
    const QString dir = qEnvironmentVariable("STATION_REPORT_DIR");
    QDir().mkpath(dir);
    const int n = ++previewCounter();
    QString name = report.name().isEmpty() ? QStringLiteral("report") : report.name();
    // A slash in the name would otherwise point into a subfolder.
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    const QString base = QDir(dir).filePath(QStringLiteral("%1-%2").arg(n).arg(name));
    const bool ok =
        report.savePdf(base + QStringLiteral(".pdf")) && report.saveText(base + QStringLiteral(".txt"));
    lastFile() = base + QStringLiteral(".pdf");
    return ok;
}

} // namespace

QString dateText(const QDate &date)
{
    return date.isValid() ? date.toString(QStringLiteral("dd.MM.yyyy")) : QString();
}

QString timeText(const QTime &time)
{
    return time.isValid() ? time.toString(QStringLiteral("hh:mm")) : QString();
}

bool preview(const Report &report, QWidget *parent)
{
    if (!qEnvironmentVariableIsEmpty("STATION_REPORT_DIR"))
        return writeFiles(report);
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageOrientation(report.landscape() ? QPageLayout::Landscape : QPageLayout::Portrait);
    QPrintPreviewDialog dialog(&printer, parent);
    dialog.setWindowTitle(report.caption().isEmpty() ? report.name() : report.caption());
    // The dialog asks for painting whenever it needs the pages again. Capturing the report by
    // reference works because exec() returns only after the dialog is closed.
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog,
                     [&report](QPrinter *p) { report.render(*p); });
    dialog.exec();
    return true;
}

// A cancelled dialog also gives false, just like a failed print.
bool print(const Report &report, QWidget *parent)
{
    if (!qEnvironmentVariableIsEmpty("STATION_REPORT_DIR"))
        return writeFiles(report);
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageOrientation(report.landscape() ? QPageLayout::Landscape : QPageLayout::Portrait);
    QPrintDialog dialog(&printer, parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // render() sets the report's own paper and orientation again, over what was chosen in the
    // dialog.
    return report.render(printer);
}

QString lastPreviewFile()
{
    return lastFile();
}

} // namespace report
