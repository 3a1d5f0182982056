#pragma once
// Data-aware controls: each shows one field of the current row of a db::Table and writes what the
// user enters into that field while the row is in edit or insert; in browse they are read-only,
// so a row changes only through an explicit Edit or Insert. Values shown follow every move and
// every change of the table.
#include "platform/db/Table.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <functional>
#include <memory>

namespace ui
{

// The link of one control to one field; the control refreshes itself through `show`.
class FieldLink
{
public:
    FieldLink() = default;
    ~FieldLink();
    FieldLink(const FieldLink &) = delete;
    FieldLink &operator=(const FieldLink &) = delete;

    void bind(db::Table *table, const QString &field, std::function<void()> show);
    db::Table *table() const { return table_; }
    QString field() const { return field_; }
    bool editable() const; // the row is in edit or insert
    bool active() const { return table_ && table_->isOpen() && !table_->isEmpty(); }
    QVariant value() const;
    const db::FieldDef *fieldDef() const;
    void write(const QVariant &v) const;
    bool writing() const { return writing_; }

private:
    db::Table *table_ = nullptr;
    QString field_;
    int observer_ = 0;
    std::function<void()> show_;
    mutable bool writing_ = false;
};

class DbEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit DbEdit(QWidget *parent = nullptr);
    void bind(db::Table *table, const QString &field);
    FieldLink &link() { return link_; }
    // The text does not convert to the field (a number field with letters). It is kept as typed, and
    // a write of another field of the row does not replace it, until the row leaves edit or the field
    // itself gets a value.
    bool hasBadText() const { return bad_; }
    // The box text for the bad text ("\"21a\" не является числом.").
    QString badTextMessage() const;
    // Shows the box "Ошибка ввода" for the bad text, once for each text typed: false when this text
    // was already reported (leaving the edit again, or a modal box taking the focus, shows no second).
    bool reportBadText();

signals:
    void entered(); // the edit got the focus (the original's OnEnter)

protected:
    void focusInEvent(QFocusEvent *event) override;

private:
    void showValue();
    void onEdited(const QString &text);
    void onFinished();
    FieldLink link_;
    bool bad_ = false;
    QVariant badBase_; // the field's value when the bad text was typed
    QString reported_; // the bad text whose box was shown
};

class DbCheckBox : public QCheckBox
{
    Q_OBJECT
public:
    explicit DbCheckBox(const QString &caption = QString(), QWidget *parent = nullptr);
    void bind(db::Table *table, const QString &field);
    FieldLink &link() { return link_; }

protected:
    void nextCheckState() override;

private:
    void showValue();
    FieldLink link_;
};

// A combo box whose items are the rows of a lookup table: it shows `listField` and stores the
// row's `keyField` into the bound field.
class DbLookupCombo : public QComboBox
{
    Q_OBJECT
public:
    explicit DbLookupCombo(QWidget *parent = nullptr);
    void bind(db::Table *table, const QString &field);
    void setLookup(std::shared_ptr<db::Database> database, const QString &table, const QString &keyField,
                   const QString &listField);
    void reloadLookup();
    FieldLink &link() { return link_; }
    QVariant currentKey() const;

signals:
    void closeUp(); // a value was chosen (the original's OnCloseUp)

private:
    void showValue();
    void onActivated(int index);
    FieldLink link_;
    std::shared_ptr<db::Database> lookupDb_;
    QString lookupTable_, keyField_, listField_;
    bool filling_ = false;
};

class DbMemo : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit DbMemo(QWidget *parent = nullptr);
    void bind(db::Table *table, const QString &field);
    FieldLink &link() { return link_; }

private:
    void showValue();
    FieldLink link_;
    bool filling_ = false;
};

class DbLabel : public QLabel
{
    Q_OBJECT
public:
    explicit DbLabel(QWidget *parent = nullptr);
    void bind(db::Table *table, const QString &field);
    FieldLink &link() { return link_; }

private:
    void showValue();
    FieldLink link_;
};

// The text of a field value as a control shows it.
QString fieldText(const QVariant &v, const db::FieldDef *def);

} // namespace ui
