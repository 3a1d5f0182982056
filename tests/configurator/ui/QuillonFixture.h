#pragma once
// One configurator in-process on the offscreen platform: its own program folder (with the
// stand-alone panel-type table), configuration folder (engine configuration with the server's
// aliases when a station is given) and runtime folder; every box goes to a scripted answerer.
// Every test runs for both programs: the parameter is the record capacity (300 for Quillon, 600
// for Quillon600), and the test's name ends in "/Quillon300" or "/Quillon600".
#include "configurator/ui/Program.h"
#include "configurator/ui/TA_Form.h"
#include "configurator/ui/TA_Form1.h"
#include "configurator/ui/TB_Form.h"
#include "configurator/ui/TForm_AL.h"
#include "platform/ui/ScriptedAnswerer.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>

namespace testsupport
{
class TempStation;
}

// A key press and release as the keyboard sends them.
void sendKey(QWidget *widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
             const QString &text = {});

// A row of the object list with its numbers only.
quillon::ObjectRow objRow(const QString &obj, const QString &account);

// "Quillon300" or "Quillon600": the end of a test's name.
std::string quillonProgramName(const ::testing::TestParamInfo<int> &info);

// Runs every test of the fixture `Suite` for 300 and for 600 records.
#define QUILLON_BOTH_PROGRAMS(Suite)                                                                         \
    INSTANTIATE_TEST_SUITE_P(, Suite, ::testing::Values(300, 600), quillonProgramName)

class QuillonTest : public ::testing::TestWithParam<int>
{
protected:
    QuillonTest();
    ~QuillonTest() override;
    void SetUp() override;
    void TearDown() override;

    // A station folder with the server's aliases EditDB and TraficDB in the engine configuration.
    void makeStation();
    // Writes the stand-alone CentralType.db into the program folder.
    void makeStandaloneTypes();
    // Creates the windows of a program of `records` records and shows the main window; the start
    // dialog is then up.
    void createProgram();
    // Clicks the start dialog's item (0 database, 1 stand-alone).
    void start(int item);
    // Station rows.
    void addObject(int id, const QString &name, const QString &trName, bool enabled = true);
    void addPanel(int objRef, const QString &account, int typeRef, bool gsm = true,
                  const QString &phone = QString());
    void addType(int id, const QString &name);

    quillon::TA_Form &form() { return *program->A_Form; }
    quillon::TA_Form1 &importForm() { return *program->A_Form1; }
    quillon::TForm_AL &reserveForm() { return *program->Form_AL; }
    template <class T> T *child(const char *name)
    {
        T *w = program->A_Form->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Types into a line edit as keys do, through its filter.
    void type(const char *name, const QString &text);
    void setValidSettings();

    // The record capacity of the program under test.
    const int records = GetParam();
    QTemporaryDir home, config, runtime;
    std::unique_ptr<testsupport::TempStation> station;
    std::unique_ptr<ui::ScopedScriptedAnswerer> scoped;
    ui::ScriptedAnswerer *answers = nullptr;
    std::unique_ptr<quillon::Program> program;
    std::optional<int> endedWith;
    QString workingDir;
};
