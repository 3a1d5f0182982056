// The server's error log: one rule for the text of a failure, a row written inside an event's
// transaction survives that transaction's rollback, and the error page shows what the log takes.
#include "RoadStation.h"

#include "platform/db/Error.h"
#include "platform/ui/TableModel.h"
#include "server/data/ErrorLog.h"
#include "server/data/Storage.h"
#include "server/console/VeskForm.h"

#include <stdexcept>

using namespace halvorne;

namespace
{

class ErrorLogRows : public testsupport::RoadStation
{
};

} // namespace

TEST(ErrorLogText, OneRuleForEveryKindOfFailure)
{
    struct Case {
        std::exception_ptr error;
        QString text;
    } cases[] = {
        {std::make_exception_ptr(db::DbError(db::ErrorCategory::RecordLocked, QStringLiteral("занята"), 5)),
         QStringLiteral("%1 занята 5").arg(int(db::ErrorCategory::RecordLocked))},
        {std::make_exception_ptr(std::runtime_error("сбой порта")), QStringLiteral("сбой порта")},
        {std::make_exception_ptr(42), QStringLiteral("Неизвестная ошибка")},
        {std::exception_ptr(), QStringLiteral("Неизвестная ошибка")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ErrorText(c.error), c.text);
    try {
        throw std::runtime_error("в обработчике");
    } catch (...) {
        EXPECT_EQ(CurrentErrorText(), QStringLiteral("в обработчике"));
    }
}

TEST_F(ErrorLogRows, ARowLoggedInsideAnEventsWritesOutlivesTheirRollback)
{
    {
        WriteGroup group;
        try {
            throw std::runtime_error("сбой внутри записи события");
        } catch (...) {
            LogCurrentError(QStringLiteral("Шаг"));
        }
        // The group ends without commit: its writes roll back.
    }
    EXPECT_EQ(count("ErrorLog"), 0) << "the row was written inside the rolled-back transaction";
    EXPECT_EQ(KeptErrorRows(), 1);
    ASSERT_TRUE(WriteKeptErrorRows());
    EXPECT_EQ(count("ErrorLog", "Mes = 'Шаг: сбой внутри записи события'"), 1);
}

TEST_F(ErrorLogRows, TheErrorPageShowsEveryRowTheLogTakes)
{
    const int shown = form->ErrorModel->rowCount();
    LogError(QStringLiteral("первая"));
    EXPECT_EQ(form->ErrorModel->rowCount(), shown + 1);
    {
        WriteGroup group;
        LogError(QStringLiteral("отложенная"));
        group.commit();
    }
    ASSERT_TRUE(WriteKeptErrorRows());
    EXPECT_EQ(form->ErrorModel->rowCount(), shown + 2);
}
