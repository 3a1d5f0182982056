#pragma once
// Banded reports. A report is first built as a model of lines and cells (title, page header,
// detail, summary bands) that tests read without rendering; then it is laid out on pages and drawn
// with QPainter for the preview, the printer and PDF files, or written as text.
//
// When STATION_REPORT_DIR is set, a preview writes "<n>-<report name>.pdf" and ".txt" into that
// folder (n counts the previews of the run from 1) instead of opening a window.
#include <QDate>
#include <QFont>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTime>

class QPagedPaintDevice;
class QPainter;
class QWidget;

namespace report
{

enum class Band { Title, PageHeader, Detail, GroupHeader, Summary };

struct Cell {
    QString text;
    double left = 0;  // millimetres from the left margin
    double width = 0; // millimetres; 0: to the right margin
    Qt::Alignment align = Qt::AlignLeft;
    bool bold = false;
    double pointSize = 0; // 0: the report's font size
};

struct Line {
    Band band = Band::Detail;
    QList<Cell> cells;
    double gapBefore = 0; // millimetres of space above the line
    bool frame = false;   // a rule under the line
};

class Report
{
public:
    explicit Report(const QString &name = QString(), const QString &caption = QString());

    QString name() const { return name_; }
    QString caption() const { return caption_; }
    void setFontSize(double points) { pointSize_ = points; }

    // The paper: its width and height in millimetres as the paper is named (A4: 210 x 297), and
    // whether it is turned on its side. A4 portrait unless set; 10 mm margins on every paper.
    void setPaper(double widthMm, double heightMm, bool landscape = false);
    bool landscape() const { return landscape_; }
    // The page as printed (width and height swapped when landscape), and the room inside the margins.
    double pageWidthMm() const;
    double pageHeightMm() const;
    double contentWidthMm() const;
    double contentHeightMm() const;

    // Adds a line; returns it for more cells. In cell texts of the page header, "%PAGE%" becomes
    // the page number and "%PAGES%" the number of pages.
    Line &addLine(Band band, const QList<Cell> &cells = {});
    // Convenience: a line of texts placed at the given left positions (millimetres).
    Line &addTexts(Band band, const QStringList &texts, const QList<double> &lefts = {});

    const QList<Line> &lines() const { return lines_; }
    QList<Line> lines(Band band) const;
    // Every cell text of the report, line by line, cells separated by tabs (for tests).
    QStringList lineTexts() const;

    // Laid out on the report's paper: the number of pages.
    int pageCount() const;
    // Draws every page on a printer or a PDF writer.
    bool render(QPagedPaintDevice &device) const;
    bool savePdf(const QString &path) const;
    // Text: cells at character columns (2 mm each), the page header once per page, pages
    // separated by a form feed.
    QString toText() const;
    bool saveText(const QString &path) const;

private:
    struct Page {
        QList<int> lines; // indexes into lines_ (body lines)
    };
    QList<Page> layout(double pageHeightMm, double dpmm) const;
    double lineHeightMm(const Line &line, double dpmm) const;
    void drawLine(QPainter &p, const Line &line, double topMm, double dpmm, double widthMm, int page,
                  int pages) const;
    QFont cellFont(const Cell &c) const;

    QString name_, caption_;
    double pointSize_ = 9;
    double paperWidthMm_ = 210, paperHeightMm_ = 297;
    bool landscape_ = false;
    QList<Line> lines_;
};

// The dates and times of the reports: "dd.MM.yyyy" and "hh:mm" (empty for an invalid value).
QString dateText(const QDate &date);
QString timeText(const QTime &time);

// Shows the report in a modal preview (print from there), or writes its files when
// STATION_REPORT_DIR is set. False when the report could not be shown or written.
bool preview(const Report &report, QWidget *parent = nullptr);
// Prints through the print dialog.
bool print(const Report &report, QWidget *parent = nullptr);

// Where the last preview wrote its PDF under STATION_REPORT_DIR (empty before the first).
QString lastPreviewFile();

} // namespace report
