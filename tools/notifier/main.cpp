// SMS: the outside notifier of the station (stand-in). The server starts it from its program
// folder; it takes no arguments. It works on the station folder ($STATION_HOME, else its own
// folder), passes over the notification queue every few seconds and ends on SIGTERM or SIGINT.
#include "common/ProgramStart.h"
#include "common/TablePassword.h"
#include "platform/sys/Paths.h"
#include "platform/sys/SingleInstance.h"
#include "platform/sys/TerminationSignals.h"
#include "tools/notifier/Notifier.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QTimer>

#include <optional>

namespace
{

constexpr int DefaultPeriodMs = 5000;
// The server takes the notifier for dead when its heartbeat is a minute old; a pass may spend up
// to 20 s on a long queue, so the period stays well below that.
constexpr int LongestPeriodMs = 30000;
constexpr int ShortestPeriodMs = 10;

int passPeriod()
{
    const QString text = qEnvironmentVariable("STATION_NOTIFIER_PERIOD_MS");
    if (text.isEmpty())
        return DefaultPeriodMs;
    bool ok = false;
    const int ms = text.trimmed().toInt(&ok);
    if (!ok || ms < ShortestPeriodMs || ms > LongestPeriodMs) {
        notifier::logLine(QStringLiteral("STATION_NOTIFIER_PERIOD_MS=\"%1\" не годится (нужно %2..%3 мс); "
                                         "период %4 мс")
                              .arg(text)
                              .arg(ShortestPeriodMs)
                              .arg(LongestPeriodMs)
                              .arg(DefaultPeriodMs));
        return DefaultPeriodMs;
    }
    return ms;
}

} // namespace

int main(int argc, char *argv[])
{
    station::ProgramDoc doc;
    doc.name = QStringLiteral("SMS");
    doc.summary =
        QStringLiteral("программа оповещения (заменитель): читает очередь оповещений станции и пишет, "
                       "что отправила бы, в logs/notifier-outbox.txt");
    doc.usage = {QString()};
    doc.notes = {
        QStringLiteral("Сервер запускает её из папки программы. Останавливается по SIGTERM или SIGINT.")};
    doc.environment = {
        station::EnvHome,
        station::EnvConfigDir,
        station::EnvRuntimeDir,
        station::EnvTablePassword,
        {"STATION_NOTIFIER_PERIOD_MS", "период проходов по очереди, мс (10..30000, без неё 5000)"}};
    doc.exitCodes = {station::ExitOkDoc, station::ExitStartFailedDoc, station::ExitUsageDoc};
    doc.needsHomeFolder = true;
    if (const auto end = station::startProgram(argc, argv, doc))
        return *end;
    QCoreApplication app(argc, argv);

    // SIGTERM and SIGINT end the event loop, so the program leaves between passes.
    QString signalError;
    const auto stop = [&app] { app.exit(0); };
    if (!sys::onTerminationSignal(&app, stop, &signalError)) {
        notifier::logLine(QStringLiteral("канал сигналов не создаётся: %1").arg(signalError));
        return 1;
    }

    const QString folder = QDir(sys::programDir()).absolutePath();
    QString passwordError;
    const std::optional<QString> password = station::tablePassword(&passwordError);
    if (!passwordError.isEmpty()) {
        notifier::logLine(QStringLiteral("пароль таблиц не прочитан: %1").arg(passwordError));
        return 1;
    }

    // One notifier per station folder: the server starts it again each time notification is
    // switched on.
    const QByteArray folderKey =
        QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    sys::SingleInstance instance(QStringLiteral("SMS_") + QString::fromLatin1(folderKey));
    if (!instance.tryAcquire()) {
        if (instance.state() == sys::SingleInstance::State::Busy) {
            notifier::logLine(QStringLiteral("оповещение для папки %1 уже работает").arg(folder));
            return 0;
        }
        notifier::logLine(
            QStringLiteral("блокировка единственного экземпляра недоступна (%1); работа продолжается")
                .arg(instance.errorString()));
    }

    notifier::Notifier worker(folder, password);
    QTimer timer;
    timer.setInterval(passPeriod());
    const auto pass = [&] {
        if (!worker.runPass()) {
            timer.stop();
            notifier::logLine(worker.fatalError());
            app.exit(1);
        }
    };
    QObject::connect(&timer, &QTimer::timeout, &app, pass);
    timer.start();
    QTimer::singleShot(0, &app, pass);
    notifier::logLine(QStringLiteral("оповещение запущено: папка %1, выходной файл %2")
                          .arg(folder, notifier::outboxPath(folder)));
    return app.exec();
}
