// One operator log-in check: the password typed against the stored hash at the iterations every new
// hash gets (common/Password.h), for a right and a wrong entry. Goal: each check within 250 ms, so
// the log-in box answers at once. Prints the slowest of a few checks; exits 1 above the goal.
#include "common/Password.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>

int main()
{
    constexpr qint64 kGoalMs = 250;
    constexpr int kRuns = 5;
    const QString stored = station::hashPassword(QStringLiteral("пароль оператора 1"));
    qint64 slowest = 0;
    bool right = true;
    for (int i = 0; i < kRuns; ++i) {
        for (const bool good : {true, false}) {
            QElapsedTimer timer;
            timer.start();
            const bool accepted =
                station::checkPassword(stored, good ? QStringLiteral("пароль оператора 1") : QStringLiteral("неверный"));
            slowest = std::max(slowest, timer.elapsed());
            right = right && accepted == good;
        }
    }
    std::printf("iterations:             %d\n", station::passwordIterations());
    std::printf("slowest check, ms:      %lld (goal %lld)\n", static_cast<long long>(slowest),
                static_cast<long long>(kGoalMs));
    if (!right) {
        std::fprintf(stderr, "bench_login: a check gave the wrong answer\n");
        return 1;
    }
    return slowest <= kGoalMs ? 0 : 1;
}
