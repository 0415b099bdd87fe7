/*
 * Keeps log-on start entries as XDG .desktop files and lets tests swap the implementation behind a
 * static pointer. instance() gives the installed Autostart, or else a static XdgAutostart over the
 * user's folder. enable() checks that the texts can be written, makes the folder and builds the
 * entry with desktopEntry(), where execLine() quotes the command and escapeString() escapes each
 * value; QSaveFile then writes it. disable() removes the file and counts a missing one as success.
 * isEnabled() only checks that the file exists.
 */
#include "platform/Autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {
// Not owned; null means instance() falls back to the default XDG instance.
Autostart* installed = nullptr;

// Characters that make an Exec argument need quotes: blanks and the ones a
// shell would give a meaning to.
bool needsQuotes(const QString& argument)
{
    // An empty argument is quoted so that it stays an argument of its own instead of vanishing
    // from the line.
    if (argument.isEmpty())
        return true;
    // Quote marks, backslash, redirections, tilde, pipe, command separators, dollar, wildcards,
    // comment sign, backquote, parentheses and percent; blanks and control characters are tested
    // below.
    static const QString reserved = QStringLiteral("\"'\\><~|&;$*?#`()%");
    for (const QChar c : argument) {
        if (c.isSpace() || c.category() == QChar::Other_Control || reserved.contains(c))
            return true;
    }
    return false;
}

QString quotedArgument(const QString& argument)
{
    QString quoted;
    quoted.reserve(argument.size() + 2);
    quoted += QLatin1Char('"');
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    return quoted;
}

// The format has escapes for tab, line feed and carriage return only: any
// other control character cannot be written into an entry.
bool representable(const QString& text)
{
    // Tab, line feed and carriage return pass because escapeString() writes them as \t, \n and \r;
    // any other control character, e.g. U+0001, makes the whole text unusable.
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control && c != QLatin1Char('\t') && c != QLatin1Char('\n')
            && c != QLatin1Char('\r'))
            return false;
    }
    return true;
}
}

Autostart::~Autostart() = default;

Autostart* Autostart::instance()
{
    // Made on the first call and kept until the program ends; its empty folder means the user's
    // autostart folder.
    static XdgAutostart defaultAutostart;
    // An installed instance wins whenever one is set.
    return installed ? installed : &defaultAutostart;
}

void Autostart::setInstance(Autostart* autostart)
{
    installed = autostart;
}

XdgAutostart::XdgAutostart(const QString& folder)
    : m_folder(folder)
{
}

QString XdgAutostart::entryPath(const QString& name) const
{
    // Asked anew each time: the session's configuration folder is read from
    // the environment.
    const QString folder = m_folder.isEmpty()
        ? QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart")
        : m_folder;
    // E.g. name "X" gives "<folder>/X.desktop".
    return folder + QLatin1Char('/') + name + QStringLiteral(".desktop");
}

bool XdgAutostart::isEnabled(const QString& name) const
{
    return QFileInfo::exists(entryPath(name));
}

bool XdgAutostart::enable(const QString& name, const QString& program, const QStringList& arguments,
                          const QString& workingFolder, QString* error)
{
    const QString path = entryPath(name);
    // The arguments are joined with no separator only so that all of them are checked in one pass.
    // A failure here comes before any folder or file is touched.
    if (!representable(program) || !representable(workingFolder) || !representable(arguments.join(QString()))) {
        *error = QCoreApplication::translate("Autostart", "The program's path or its working folder holds a control "
                                                  "character that an autostart entry cannot hold.");
        return false;
    }
    const QString folder = QFileInfo(path).absolutePath();
    // mkpath() also succeeds when the folder is already there.
    if (!QDir().mkpath(folder)) {
        *error = QCoreApplication::translate("Autostart", "The folder %1 cannot be made.").arg(folder);
        return false;
    }
    // Written in full beside the old entry and then put in its place, so
    // that a failed write never leaves half an entry.
    QSaveFile file(path);
    // On any failure before commit(), QSaveFile drops its temporary file when it is destroyed, so
    // an existing entry keeps its old content.
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QCoreApplication::translate("Autostart", "%1 cannot be written: %2").arg(path, file.errorString());
        return false;
    }
    const QByteArray entry = desktopEntry(name, program, arguments, workingFolder);
    // A short write counts as a failure just as a failed commit does.
    if (file.write(entry) != entry.size() || !file.commit()) {
        *error = QCoreApplication::translate("Autostart", "%1 cannot be written: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

bool XdgAutostart::disable(const QString& name, QString* error)
{
    QFile file(entryPath(name));
    // A missing entry is success, so disabling twice does no harm.
    if (!file.exists())
        return true;
    if (!file.remove()) {
        *error = QCoreApplication::translate("Autostart", "%1 cannot be removed: %2")
                     .arg(file.fileName(), file.errorString());
        return false;
    }
    return true;
}

QByteArray XdgAutostart::desktopEntry(const QString& name, const QString& program, const QStringList& arguments,
                                      const QString& workingFolder)
{
    QString entry;
    entry += QStringLiteral("[Desktop Entry]\n");
    entry += QStringLiteral("Type=Application\n");
    entry += QStringLiteral("Version=1.0\n");
    entry += QStringLiteral("Name=") + escapeString(name) + QLatin1Char('\n');
    // Exec is escaped twice, first by execLine() and then as a string value. E.g. the program a\b
    // becomes "a\\b" after execLine() and "a\\\\b" in the file.
    entry += QStringLiteral("Exec=") + escapeString(execLine(program, arguments)) + QLatin1Char('\n');
    // The client finds its store and its translations in the folder it was
    // started in.
    entry += QStringLiteral("Path=") + escapeString(workingFolder) + QLatin1Char('\n');
    entry += QStringLiteral("Terminal=false\n");
    // Written as UTF-8, the encoding the Desktop Entry format uses.
    return entry.toUtf8();
}

QString XdgAutostart::execLine(const QString& program, const QStringList& arguments)
{
    QString line = quotedArgument(program);
    for (const QString& argument : arguments) {
        line += QLatin1Char(' ');
        // E.g. -silent is written bare, while "my file" becomes "\"my file\"" with the quotes
        // around it.
        line += needsQuotes(argument) ? quotedArgument(argument) : argument;
    }
    // Doubled after quoting, so every percent sign is literal; e.g. the argument 50% is quoted for
    // its % and becomes "50%%".
    line.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return line;
}

QString XdgAutostart::escapeString(const QString& value)
{
    QString escaped;
    escaped.reserve(value.size());
    // An index loop, because only a blank at position 0 becomes \s; e.g. " a b" gives "\sa b".
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('\\'))
            escaped += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            escaped += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            escaped += QStringLiteral("\\r");
        else if (c == QLatin1Char('\t'))
            escaped += QStringLiteral("\\t");
        else if (c == QLatin1Char(' ') && i == 0)
            escaped += QStringLiteral("\\s"); // a leading blank would be taken for space around "="
        else
            escaped += c;
    }
    return escaped;
}
