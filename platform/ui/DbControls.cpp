/*
 * Ties edit, check box, combo, memo and label widgets to one field of a table's current row. Each
 * widget owns a link that observes the table and calls the widget's showValue on changes; user
 * input goes back through the link's write, which does nothing unless the row is in edit or
 * insert. While a link writes, its own notifications are muted, so the widget being typed in is
 * not refilled, but other widgets on the same table still update.
 */
#include "platform/ui/DbControls.h"

#include "platform/db/Error.h"
#include "platform/db/Query.h"
#include "platform/db/Sql.h"
#include "platform/ui/Dialogs.h"

#include <QFocusEvent>

namespace ui
{

// Null gives an empty text, and a missing definition is treated as a text field. The date patterns
// match what convert() reads back, so a shown date can be edited in place.
QString fieldText(const QVariant &v, const db::FieldDef *def)
{
    if (v.isNull() || !v.isValid())
        return QString();
    switch (def ? def->type : db::FieldType::Text) {
    case db::FieldType::DateTime:
        return v.toDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    case db::FieldType::Date:
        return v.toDate().toString(QStringLiteral("dd.MM.yyyy"));
    case db::FieldType::Time:
        return v.toTime().toString(QStringLiteral("HH:mm"));
    default:
        return v.toString();
    }
}

// ---------------------------------------------------------------- FieldLink

FieldLink::~FieldLink()
{
    if (table_ && observer_)
        table_->removeObserver(observer_);
}

// Drops the old observer before the pointer changes, since it must be removed from the table it
// was added to. A null table leaves the link unbound, with observer 0 meaning none. The closing
// call shows the new value at once, without waiting for a table change.
void FieldLink::bind(db::Table *table, const QString &field, std::function<void()> show)
{
    if (table_ && observer_)
        table_->removeObserver(observer_);
    table_ = table;
    field_ = field;
    show_ = std::move(show);
    observer_ = table_ ? table_->addObserver([this](db::Table &, db::Table::Change) {
        if (!writing_ && show_)
            show_();
    })
                       : 0;
    if (show_)
        show_();
}

bool FieldLink::editable() const
{
    return table_ && (table_->state() == db::State::Edit || table_->state() == db::State::Insert);
}

QVariant FieldLink::value() const
{
    // An empty table has no row to read, except during an insert, when the new row already has
    // values.
    if (!table_ || !table_->isOpen() || (table_->isEmpty() && !editable()))
        return QVariant();
    try {
        return table_->value(field_);
    } catch (const db::DbError &) {
        return QVariant();
    }
}

const db::FieldDef *FieldLink::fieldDef() const
{
    return (table_ && table_->isOpen()) ? table_->def().field(field_) : nullptr;
}

void FieldLink::write(const QVariant &v) const
{
    if (!editable())
        return;
    // Mutes this link's observer during setValue. It must be reset on the error path as well, or
    // the widget would stop following the table; the error itself goes on to the caller.
    writing_ = true;
    try {
        table_->setValue(field_, v);
    } catch (...) {
        writing_ = false;
        throw;
    }
    writing_ = false;
}

// ---------------------------------------------------------------- DbEdit

DbEdit::DbEdit(QWidget *parent) : QLineEdit(parent)
{
    setReadOnly(true);
    // textEdited comes from typing only, not from setText(), so showing a value never writes it
    // back.
    connect(this, &QLineEdit::textEdited, this, &DbEdit::onEdited);
    connect(this, &QLineEdit::editingFinished, this, &DbEdit::onFinished);
}

void DbEdit::bind(db::Table *table, const QString &field)
{
    link_.bind(table, field, [this] { showValue(); });
}

void DbEdit::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    emit entered();
}

void DbEdit::showValue()
{
    // Each table change passes through here, so the edit opens and locks along with the row's
    // state.
    setReadOnly(!link_.editable());
    // A text field takes no more than its declared size, as typed; a page may set a shorter limit.
    if (const db::FieldDef *f = link_.fieldDef();
        f && f->type == db::FieldType::Text && f->size > 0 && maxLength() > f->size)
        setMaxLength(f->size);
    // A bad text stays while the row is edited and its own field keeps the value it had.
    if (bad_ && link_.editable() && link_.value() == badBase_)
        return;
    bad_ = false;
    reported_.clear();
    const QString t = fieldText(link_.value(), link_.fieldDef());
    // Setting an equal text would still move the cursor and clear the undo history.
    if (t != text())
        setText(t);
}

namespace
{

bool isNumberField(const db::FieldDef *f)
{
    return f && (f->type == db::FieldType::Integer || f->type == db::FieldType::Small ||
                 f->type == db::FieldType::AutoInc || f->type == db::FieldType::Float ||
                 f->type == db::FieldType::Money);
}

// Converts the text of an edit for the field; false when it does not convert.
bool convert(const QString &text, const db::FieldDef *f, QVariant *out)
{
    // Blank input becomes null for every type, even without a definition. Any other text needs the
    // definition to convert. The output is meaningful only when the result is true.
    const QString t = text.trimmed();
    if (t.isEmpty()) {
        *out = QVariant();
        return true;
    }
    if (!f)
        return false;
    bool ok = true;
    switch (f->type) {
    case db::FieldType::Integer:
    case db::FieldType::Small:
    case db::FieldType::AutoInc: {
        const qlonglong n = t.toLongLong(&ok);
        // The lower bound is -lim - 1, so a Small field takes -32768..32767 and 40000 is refused.
        // The check is made on 64 bits, before the narrowing to int.
        const qlonglong lim = f->type == db::FieldType::Small ? 32767 : 2147483647;
        ok = ok && n >= -lim - 1 && n <= lim;
        *out = int(n);
        break;
    }
    // A decimal comma is accepted: "12,5" becomes 12.5.
    case db::FieldType::Float:
    case db::FieldType::Money:
        *out = QString(t).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
        break;
    case db::FieldType::Time: {
        QTime tm = QTime::fromString(t, QStringLiteral("H:mm"));
        if (!tm.isValid())
            tm = QTime::fromString(t, QStringLiteral("H:mm:ss"));
        ok = tm.isValid();
        *out = tm;
        break;
    }
    case db::FieldType::Date: {
        const QDate d = QDate::fromString(t, QStringLiteral("d.M.yyyy"));
        ok = d.isValid();
        *out = d;
        break;
    }
    // The time part is required, seconds included: a date alone does not convert.
    case db::FieldType::DateTime: {
        const QDateTime d = QDateTime::fromString(t, QStringLiteral("d.M.yyyy H:mm:ss"));
        ok = d.isValid();
        *out = d;
        break;
    }
    case db::FieldType::Boolean:
        *out = (t == QLatin1String("1") || t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0);
        break;
    // Text keeps its outer spaces; the trimmed copy served only for the blank test.
    default:
        *out = text;
        break;
    }
    return ok;
}

} // namespace

// Runs on each keystroke, so the field follows the typing as long as it converts. Typing "12a"
// into an integer field writes 1, then 12; the "a" makes the text bad, the field stays at 12 and
// badBase_ becomes 12. Further bad keystrokes keep that base. showValue() compares it with the
// field to tell whether the bad text still belongs to the value it was typed over.
void DbEdit::onEdited(const QString &text)
{
    QVariant v;
    if (!convert(text, link_.fieldDef(), &v)) {
        // Kept as typed; reported when the edit is left, and the page refuses the row's post.
        if (!bad_)
            badBase_ = link_.value();
        bad_ = true;
        return;
    }
    bad_ = false;
    reported_.clear();
    try {
        link_.write(v);
    } catch (const db::DbError &) {
        // A value the field refuses stays in the edit; the row's post reports it.
    }
}

QString DbEdit::badTextMessage() const
{
    const QString what =
        isNumberField(link_.fieldDef()) ? QStringLiteral("числом") : QStringLiteral("допустимым значением");
    return QStringLiteral("\"%1\" не является %2.").arg(text(), what);
}

// True only when a box was shown. An empty reported_ means nothing was reported yet: blank text
// always converts, so it can never equal a bad one.
bool DbEdit::reportBadText()
{
    if (!bad_ || text() == reported_)
        return false;
    // Noted before the box: the box takes the focus, and the edit's leaving must not show it again.
    reported_ = text();
    Dialogs::messageBox(QStringLiteral("Ошибка ввода"), badTextMessage(), Button::Ok, Icon::Error);
    return true;
}

// Reached on Enter and on loss of focus, so the same bad text can arrive here twice;
// reportBadText() shows it once. A row no longer in edit is left without a box.
void DbEdit::onFinished()
{
    if (!bad_ || !link_.editable())
        return;
    reportBadText();
}

// ---------------------------------------------------------------- DbCheckBox

DbCheckBox::DbCheckBox(const QString &caption, QWidget *parent) : QCheckBox(caption, parent) {}

void DbCheckBox::bind(db::Table *table, const QString &field)
{
    link_.bind(table, field, [this] { showValue(); });
}

void DbCheckBox::showValue()
{
    const bool on = link_.value().toBool();
    if (isChecked() != on) {
        // Signals are blocked so that listeners do not take loading a row for a user's click. A
        // null value shows as unchecked.
        const bool blocked = blockSignals(true);
        setChecked(on);
        blockSignals(blocked);
    }
}

// Qt calls this for a user's click or key press, before the state changes, so returning early
// leaves the box as it was. Without a table it acts as a plain check box.
void DbCheckBox::nextCheckState()
{
    // Only a row in edit takes a click; in browse the box keeps the stored value.
    if (!link_.table()) {
        QCheckBox::nextCheckState();
        return;
    }
    if (!link_.editable())
        return;
    QCheckBox::nextCheckState();
    try {
        // The base call has already switched the box, so isChecked() is the new state; a refused
        // write is undone from the field.
        link_.write(isChecked());
    } catch (const db::DbError &) {
        showValue();
    }
}

// ---------------------------------------------------------------- DbLookupCombo

DbLookupCombo::DbLookupCombo(QWidget *parent) : QComboBox(parent)
{
    connect(this, &QComboBox::activated, this, &DbLookupCombo::onActivated);
}

void DbLookupCombo::bind(db::Table *table, const QString &field)
{
    link_.bind(table, field, [this] { showValue(); });
}

// May be called before or after bind(): both end by selecting the entry for the field's value.
void DbLookupCombo::setLookup(std::shared_ptr<db::Database> database, const QString &table,
                              const QString &keyField, const QString &listField)
{
    lookupDb_ = std::move(database);
    lookupTable_ = table;
    keyField_ = keyField;
    listField_ = listField;
    reloadLookup();
}

void DbLookupCombo::reloadLookup()
{
    // Holds back showValue() while the list is incomplete; the final call selects the entry once
    // the keys are there.
    filling_ = true;
    clear();
    if (lookupDb_) {
        try {
            const db::TableDef def = lookupDb_->tableDef(lookupTable_);
            const db::FieldDef *k = def.field(keyField_);
            const db::FieldDef *l = def.field(listField_);
            if (k && l) {
                // Each entry shows the list field and carries the key as its data. Names come from
                // the table definition and are quoted, and the list is sorted by the shown text.
                db::Query q(lookupDb_, QStringLiteral("SELECT %1, %2 FROM %3 ORDER BY %2")
                                           .arg(db::quoteId(k->name), db::quoteId(l->name),
                                                db::quoteId(lookupDb_->resolveTable(lookupTable_))));
                q.open();
                for (q.first(); !q.eof(); q.next())
                    addItem(q.value(1).toString(), q.value(0));
            }
        } catch (const db::DbError &) {
            // Without its lookup table the list stays empty; the field itself still shows its value.
        }
    }
    filling_ = false;
    showValue();
}

QVariant DbLookupCombo::currentKey() const
{
    return currentIndex() < 0 ? QVariant() : itemData(currentIndex());
}

void DbLookupCombo::showValue()
{
    if (filling_)
        return;
    filling_ = true;
    setEnabled(true);
    const QVariant v = link_.value();
    int found = -1;
    if (!v.isNull())
        for (int i = 0; i < count(); ++i)
            if (itemData(i).toString() == v.toString()) {
                found = i;
                break;
            }
    setCurrentIndex(found);
    filling_ = false;
}

// Follows the user's choice only, since activated is not emitted for setCurrentIndex(). closeUp is
// emitted after a write that went through, not after a choice that was put back.
void DbLookupCombo::onActivated(int index)
{
    if (filling_)
        return;
    if (!link_.editable()) {
        showValue(); // browse: the stored value stays
        return;
    }
    try {
        link_.write(index < 0 ? QVariant() : itemData(index));
    } catch (const db::DbError &) {
        showValue();
        return;
    }
    emit closeUp();
}

// ---------------------------------------------------------------- DbMemo

DbMemo::DbMemo(QWidget *parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        // textChanged also fires for setPlainText(), unlike the edit's textEdited, so filling_ is
        // what keeps a loaded text from being written back.
        if (filling_ || !link_.editable())
            return;
        try {
            const QString t = toPlainText();
            // An emptied memo stores null, not an empty string.
            link_.write(t.isEmpty() ? QVariant() : QVariant(t));
        } catch (const db::DbError &) {
            // A text the field refuses stays in the edit; the row's post reports it.
        }
    });
}

void DbMemo::bind(db::Table *table, const QString &field)
{
    link_.bind(table, field, [this] { showValue(); });
}

void DbMemo::showValue()
{
    setReadOnly(!link_.editable());
    const QString t = link_.value().toString();
    // Replacing the text resets the cursor and undo history, so an equal text is left alone.
    if (t != toPlainText()) {
        filling_ = true;
        setPlainText(t);
        filling_ = false;
    }
}

// ---------------------------------------------------------------- DbLabel

DbLabel::DbLabel(QWidget *parent) : QLabel(parent) {}

void DbLabel::bind(db::Table *table, const QString &field)
{
    link_.bind(table, field, [this] { showValue(); });
}

void DbLabel::showValue()
{
    setText(fieldText(link_.value(), link_.fieldDef()));
}

} // namespace ui
