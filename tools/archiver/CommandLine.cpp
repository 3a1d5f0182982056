/*
 * Turns the argument list into Options, or into an error text when something is not understood.
 * parseCommandLine takes the command from the first argument, sends switches to applySwitch
 * wherever they stand and collects the rest, which it then splits into archive, destination, list
 * files and names. That split waits until all arguments are seen, because it depends on the
 * command and on which argument comes last. The file system is consulted too, so the same words
 * can be read differently when a file or folder of that name exists.
 */
#include "tools/archiver/CommandLine.h"

#include "tools/archiver/Wildcard.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace archiver
{

namespace
{

bool parseNumber(const QString &text, int min, int max, int *value)
{
    // A missing number means 0, which lies within both ranges in use: "-ri5" has no idle part and
    // gets 0 ms.
    if (text.isEmpty()) {
        *value = 0;
        return true;
    }
    bool ok = false;
    // toInt clears ok for trailing letters and for values too large for an int. On failure *value
    // is left as it was.
    const int number = text.toInt(&ok);
    if (!ok || number < min || number > max)
        return false;
    *value = number;
    return true;
}

// Applies one switch; returns an error text, empty when it was understood.
QString applySwitch(const QString &arg, Options &options)
{
    // Switches are recognised in either case, but values are cut from arg, so file names keep
    // their upper-case letters.
    const QString lower = arg.toLower();
    static const QRegularExpression displaySwitch(QStringLiteral("^-id[cdpq]+$"));
    static const QRegularExpression levelSwitch(QStringLiteral("^-m[0-5]$"));

    if (displaySwitch.match(lower).hasMatch())
        return {}; // the log layout never changes: its readers count lines
    if (levelSwitch.match(lower).hasMatch()) {
        // In "-m3" the digit stands at index 2; the pattern has already limited it to 0 to 5.
        options.level = lower.at(2).digitValue();
        return {};
    }
    if (lower.startsWith(QLatin1String("-ri"))) {
        // "-ri5:20" leaves "5:20", with the colon at 1: priority 5, idle time 20 ms. A bare "-ri"
        // sets both to 0.
        const QString value = arg.mid(3);
        const qsizetype colon = value.indexOf(QLatin1Char(':'));
        const QString priority = colon < 0 ? value : value.left(colon);
        const QString idle = colon < 0 ? QString() : value.mid(colon + 1);
        if (!parseNumber(priority, 0, 15, &options.priority) || !parseNumber(idle, 0, 1000, &options.idleMs))
            return QStringLiteral("switch %1: priority 0 to 15 and idle time 0 to 1000 ms expected").arg(arg);
        return {};
    }
    if (lower == QLatin1String("-s") || lower == QLatin1String("-os") || lower == QLatin1String("-dh") ||
        lower == QLatin1String("-y"))
        return {}; // solid, NTFS streams, shared reading, assume yes: nothing to do here
    // Compared whole, unlike the prefix tests for switches with a value, so "-rx" is reported as
    // unknown and not read as "-r".
    if (lower == QLatin1String("-r")) {
        options.recurse = true;
        return {};
    }
    if (lower == QLatin1String("-ep")) {
        options.excludePaths = true;
        return {};
    }
    if (lower == QLatin1String("-o+") || lower == QLatin1String("-o-")) {
        // When both forms are given, the later one wins.
        options.skipExisting = lower == QLatin1String("-o-");
        return {};
    }
    if (lower.startsWith(QLatin1String("-ilog"))) {
        // "-ilogerr.txt" gives "err.txt". The name must follow without a space, or it would be
        // read as a separate argument.
        options.errorLogFile = arg.mid(5);
        if (options.errorLogFile.isEmpty())
            options.errorLogFile = QStringLiteral("rar.log");
        return {};
    }
    if (lower.startsWith(QLatin1String("-log"))) {
        options.logFile = arg.mid(4);
        if (options.logFile.isEmpty())
            return QStringLiteral("switch -log needs a file name");
        return {};
    }
    // The value of a password switch is never repeated.
    if (lower.startsWith(QLatin1String("-p")) || lower.startsWith(QLatin1String("-hp")))
        return QStringLiteral("switch %1: passwords are not supported")
            .arg(lower.startsWith(QLatin1String("-p")) ? QStringLiteral("-p") : QStringLiteral("-hp"));
    // This text repeats the whole argument, so it has to come after the password test above.
    return QStringLiteral("unknown switch %1").arg(arg);
}

QString withDefaultExtension(const QString &archive)
{
    // Only the last path part decides, so the dot in "/data.d/resdb1" does not count and ".rar" is
    // added. A path that ends in a slash has no file name and is returned as it is.
    const QString name = QFileInfo(archive).fileName();
    if (name.isEmpty() || name.contains(QLatin1Char('.')))
        return archive;
    return archive + QStringLiteral(".rar");
}

bool isDestination(const QString &arg)
{
    // The slash is enough by itself, so a folder that does not exist yet can be named; "out"
    // without one is a destination only if that folder is there, and otherwise it is taken as a
    // mask.
    if (arg.endsWith(QLatin1Char('/')))
        return true;
    return !hasWildcards(arg) && QFileInfo(arg).isDir();
}

} // namespace

ParseResult parseCommandLine(const QStringList &arguments)
{
    ParseResult result;
    Options &options = result.options;
    // No arguments is not an error: the options are returned as they were created.
    if (arguments.isEmpty()) {
        result.ok = true;
        return result;
    }
    const QString command = arguments.first().toLower();
    if (command == QLatin1String("a"))
        options.command = Command::Add;
    else if (command == QLatin1String("e"))
        options.command = Command::Extract;
    else if (command == QLatin1String("x"))
        options.command = Command::ExtractFull;
    else if (command == QLatin1String("l"))
        options.command = Command::List;
    else if (command == QLatin1String("-?") || command == QLatin1String("?") ||
             command == QLatin1String("-h") || command == QLatin1String("--help")) {
        // A request for help ends the parsing, so later arguments are not even checked.
        result.ok = true;
        return result;
    } else {
        result.error = QStringLiteral("unknown command %1").arg(arguments.first());
        return result;
    }

    QStringList positional;
    bool switchesEnded = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        // Only the first "--" is swallowed; a second one is an ordinary name. The marker ends the
        // switches alone: "@list" after it still names a list file.
        if (!switchesEnded && arg == QLatin1String("--")) {
            switchesEnded = true;
            continue;
        }
        // A lone "-" is too short for a switch and is treated as a name.
        if (!switchesEnded && arg.size() > 1 && arg.startsWith(QLatin1Char('-'))) {
            const QString error = applySwitch(arg, options);
            // The first bad switch ends the parsing. Options set before it stay in the result, so
            // callers have to look at ok.
            if (!error.isEmpty()) {
                result.error = error;
                return result;
            }
            continue;
        }
        positional.append(arg);
    }
    // An empty first argument is refused too, before an archive without a name can reach the
    // commands.
    if (positional.isEmpty() || positional.first().isEmpty()) {
        result.error = QStringLiteral("no archive named");
        return result;
    }
    // "resdb1" names "resdb1.rar"; an existing file of exactly that name is read as it is.
    const QString archive = positional.takeFirst();
    // Adding skips the look at existing files: "a resdb1" works on "resdb1.rar" even if a file
    // "resdb1" is there.
    options.archive = options.command != Command::Add && QFileInfo(archive).isFile()
                          ? archive
                          : withDefaultExtension(archive);
    // Only the last argument can be the destination. In "x db.rar *.txt out/" the archive is
    // already taken off, "out/" becomes the destination and "*.txt" stays as a mask. For "a" and
    // "l" a trailing folder remains a name.
    if ((options.command == Command::Extract || options.command == Command::ExtractFull) &&
        !positional.isEmpty() && isDestination(positional.last()))
        options.destination = positional.takeLast();
    for (const QString &arg : std::as_const(positional)) {
        // A single "@" has no file name after it and counts as a name itself.
        if (arg.startsWith(QLatin1Char('@')) && arg.size() > 1)
            options.listFiles.append(arg.mid(1));
        else if (!arg.isEmpty())
            options.names.append(arg);
    }
    // Extracting without names means everything, but adding needs at least one name or list file.
    if (options.command == Command::Add && options.names.isEmpty() && options.listFiles.isEmpty()) {
        result.error = QStringLiteral("no files named to add");
        return result;
    }
    result.ok = true;
    return result;
}

QStringList usageText()
{
    // The ranges and the default "rar.log" are written out here by hand, so a change in
    // applySwitch has to be repeated in this text.
    return {
        QStringLiteral("Usage: rar <command> [switches] <archive> [@listfile | file | mask ...] [folder/]"),
        QString(),
        QStringLiteral("Commands:"),
        QStringLiteral("  a       add files to the archive (created, or updated when it exists)"),
        QStringLiteral("  e       extract files into one folder, without their stored folders"),
        QStringLiteral("  x       extract files with their stored folders"),
        QStringLiteral("  l       list the archive"),
        QString(),
        QStringLiteral("Switches:"),
        QStringLiteral("  -ri<P>[:<S>]  priority 0..15 (0 as started, 1 lowest) and idle time in ms per MiB"),
        QStringLiteral("  -m<0..5>      compression level (default 3)"),
        QStringLiteral("  -r            recurse into subfolders for masks"),
        QStringLiteral("  -ep           store file names without their folders"),
        QStringLiteral("  -o+ / -o-     overwrite existing files (default) / skip existing files"),
        QStringLiteral("  -ilog[file]   append errors to file (default rar.log)"),
        QStringLiteral("  -log<file>    write this log to file instead of standard output"),
        QStringLiteral("  -s -os -dh -y -id[cdpq]  accepted, no effect"),
        QStringLiteral("  --            end of switches"),
    };
}

} // namespace archiver
