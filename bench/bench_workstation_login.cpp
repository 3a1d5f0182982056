// One operator log-in at the workstation ("Ввод" of the registration and level dialogs, without the
// window): the operators offered, the stored hash read and checked at the iterations every new hash
// gets (common/Password.h), and the operator journal row, on a station of 200 operators. Goal: each
// log-in within 300 ms. Prints the median and the slowest of a few log-ins, right and wrong
// passwords; exits 1 above the goal or on a wrong answer.
#include "BenchStation.h"
#include "common/Operators.h"
#include "common/Password.h"
#include "workstation/data/Registration.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    constexpr qint64 kGoalMs = 300;
    constexpr int kRuns = 6;
    QTemporaryDir dir;
    const QString root = bench::makeBenchStation(dir, {});
    auto vesk = db::Database::openFolder(root + QStringLiteral("/VeskDB"));
    // The operators get quick hashes to build the table; the one who logs in the real count.
    station::setPasswordIterations(1000);
    for (int i = 0; i < 199; ++i)
        station::addOperator(*vesk, QStringLiteral("Оператор %1").arg(i, 3, 10, QLatin1Char('0')), i % 4 + 1,
                             QStringLiteral("пароль %1").arg(i));
    station::setPasswordIterations(station::PasswordIterations);
    station::addOperator(*vesk, QStringLiteral("Диспетчер"), 3, QStringLiteral("пароль диспетчера"));

    std::vector<qint64> times;
    bool right = true;
    for (int i = 0; i < kRuns; ++i) {
        for (const bool good : {true, false}) {
            QElapsedTimer t;
            t.start();
            const QStringList offered = ws::OperatorNames(vesk, 3);
            const ws::LoginCheck r = ws::CheckOperatorLogin(
                vesk, offered, QStringLiteral("Диспетчер"),
                good ? QStringLiteral("пароль диспетчера") : QStringLiteral("неверный"), 3);
            if (r == ws::LoginCheck::Accepted)
                ws::AppendUserLogin(*vesk, QStringLiteral("Диспетчер"), 3, QStringLiteral("Настройка АРМ"),
                                    {});
            times.push_back(t.elapsed());
            right = right && (r == ws::LoginCheck::Accepted) == good;
        }
    }
    std::sort(times.begin(), times.end());
    std::printf("iterations:             %d\n", station::passwordIterations());
    std::printf("log-in, median ms:      %lld\n", static_cast<long long>(times[times.size() / 2]));
    std::printf("log-in, slowest ms:     %lld (goal %lld)\n", static_cast<long long>(times.back()),
                static_cast<long long>(kGoalMs));
    if (!right) {
        std::fprintf(stderr, "bench_workstation_login: a log-in gave the wrong answer\n");
        return 1;
    }
    return times.back() <= kGoalMs ? 0 : 1;
}
