/*
 * Turns the arguments after the program name into one CommandLine value and answers the ones that
 * need no window. parse() walks the list from left to right and returns at the first argument it
 * cannot accept; a full walk ends in Run, Help or Version. answerCommandLine() then prints the
 * matching text and gives back an exit status, or -1 for Run. Nothing is kept between calls, so
 * main can parse again the arguments that a later start hands over.
 */
#include "CommandLine.h"

#include <cstdio>

namespace {

// Qt's own GUI options, which QApplication takes out of argv later; they must not
// count as unknown here.
const QStringList qtOptionsWithValue = {
    QStringLiteral("platform"),   QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"),
    QStringLiteral("plugin"),     QStringLiteral("qwindowgeometry"),    QStringLiteral("qwindowicon"),
    QStringLiteral("qwindowtitle"), QStringLiteral("display"),          QStringLiteral("style"),
    QStringLiteral("stylesheet"), QStringLiteral("session"),            QStringLiteral("geometry"),
};
// These take no value: "--reverse" is skipped, while "--reverse=1" ends as an unknown option.
const QStringList qtFlags = {QStringLiteral("reverse"), QStringLiteral("widgetcount")};

// Writes by byte count and not as a format string, so a '%' in a quoted argument comes out as
// typed.
void print(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

CommandLine CommandLine::parse(const QStringList &arguments)
{
    CommandLine result;
    // Overwrites whatever was found so far: "--help --bogus" ends as Error, not Help, and an
    // earlier --play is dropped.
    auto fail = [&result](const QString &error) {
        result.action = Action::Error;
        result.error = error;
        result.play = false;
        return result;
    };
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            result.action = Action::Help;
            continue;
        }
        if (argument == QLatin1String("--version")) {
            // Help wins in either order: it is set without a condition above, and a later
            // --version leaves it alone.
            if (result.action != Action::Help)
                result.action = Action::Version;
            continue;
        }
        if (argument == QLatin1String("--play")) {
            result.play = true;
            continue;
        }
        // A lone "-" is no option and falls through to "unexpected argument", as an empty argument
        // does.
        if (argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
            // Qt accepts its options with one dash or two, so both are stripped: "-platform" and
            // "--platform=offscreen" both give "platform". The program's own options were compared
            // whole above, so "-play" is unknown.
            QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
            const qsizetype equals = name.indexOf(QLatin1Char('='));
            const bool hasValue = equals >= 0;
            if (hasValue)
                name.truncate(equals);
            if (qtFlags.contains(name) && !hasValue)
                continue;
            if (qtOptionsWithValue.contains(name)) {
                // Without '=' the value is the next argument, and ++i steps over it so that it is
                // not read as an option itself: in "-style --help" the --help is the style's
                // value. With "-platform" as the sole argument, i becomes 1, which equals the
                // size, and the parse fails.
                if (!hasValue && ++i >= arguments.size())
                    return fail(QStringLiteral("option '%1' needs a value").arg(argument));
                continue;
            }
            // Plain --play was taken above; this form gets a message of its own in place of
            // "unknown option".
            if (argument.startsWith(QLatin1String("--play=")))
                return fail(QStringLiteral("option '--play' takes no value"));
            return fail(QStringLiteral("unknown option '%1'").arg(argument));
        }
        return fail(QStringLiteral("unexpected argument '%1'").arg(argument));
    }
    // Callers may look at play alone, as main does for forwarded arguments, so it stays true only
    // together with Run.
    if (result.action != Action::Run)
        result.play = false;
    return result;
}

QString CommandLine::usage()
{
    return QStringLiteral(
        "Usage: lanternvale-platformer [--play]\n"
        "Installs and starts the game Tether! with one button.\n"
        "\n"
        "Options:\n"
        "  --play      press Play once the window is up (in the launcher that is\n"
        "              already running, if there is one)\n"
        "  -h, --help  show this help and exit\n"
        "  --version   show the version and exit\n");
}

QString CommandLine::versionText()
{
    return QStringLiteral("Lanternvale Platformer " LV_VERSION "\n");
}

int answerCommandLine(const CommandLine &commandLine)
{
    switch (commandLine.action) {
    case CommandLine::Action::Help:
        print(stdout, CommandLine::usage());
        return 0;
    case CommandLine::Action::Version:
        print(stdout, CommandLine::versionText());
        return 0;
    case CommandLine::Action::Error:
        // The finding comes first, then the usage, both on stderr so that stdout stays empty on an
        // error.
        print(stderr, QStringLiteral("lanternvale-platformer: %1\n\n").arg(commandLine.error) + CommandLine::usage());
        return 2;
    case CommandLine::Action::Run:
        break;
    }
    return -1;
}
