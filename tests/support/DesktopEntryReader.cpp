/*
 * Parses desktop entry text in one pass over its lines while tracking the current group. Only keys
 * of the [Desktop Entry] group are unescaped and kept in m_values; keys of other groups are only
 * checked for their spelling. The first broken rule stops the read with m_error set. read() resets
 * both members first, so a reader can be reused, and a failed read keeps only the values stored
 * before the failing line. execArguments() works afterwards on the stored Exec value through
 * splitExec(); the two static steps hold no state.
 */
#include "tests/support/DesktopEntryReader.h"

#include <QFile>

bool DesktopEntryReader::readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("cannot open ") + path;
        return false;
    }
    return read(file.readAll());
}

bool DesktopEntryReader::read(const QByteArray& content)
{
    m_values.clear();
    m_error.clear();
    const QString text = QString::fromUtf8(content);
    // Invalid UTF-8 bytes become replacement characters when decoded, so the text no longer
    // encodes back to the same bytes.
    if (text.toUtf8() != content) {
        m_error = QStringLiteral("not UTF-8");
        return false;
    }
    QString group;
    bool sawEntryGroup = false;
    // Lines are split on \n alone; a line is a comment only when # is its first character, and a
    // blank line may hold spaces.
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int n = 0; n < lines.size(); ++n) {
        const QString& line = lines.at(n);
        const QString where = QStringLiteral("line %1: ").arg(n + 1);
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']'))) {
                m_error = where + QStringLiteral("bad group header");
                return false;
            }
            // For "[Desktop Entry]" (15 characters), mid(1, 13) keeps what lies between the
            // brackets; an empty header "[]" leaves the group empty, so a following entry fails as
            // coming before the first group.
            group = line.mid(1, line.size() - 2);
            if (group == QLatin1String("Desktop Entry")) {
                if (sawEntryGroup) {
                    m_error = where + QStringLiteral("second [Desktop Entry]");
                    return false;
                }
                sawEntryGroup = true;
            }
            continue;
        }
        if (group.isEmpty()) {
            m_error = where + QStringLiteral("entry before the first group");
            return false;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // -1 means the line has no = at all, and 0 means it starts with one.
        if (equals <= 0) {
            m_error = where + QStringLiteral("no key");
            return false;
        }
        // Blanks around "=" do not belong to the key or the value.
        const QString key = line.left(equals).trimmed();
        QString raw = line.mid(equals + 1);
        while (raw.startsWith(QLatin1Char(' ')) || raw.startsWith(QLatin1Char('\t')))
            raw.remove(0, 1);
        // Keys may hold only ASCII letters, digits and '-', in every group, so a localized key
        // such as Name[cs] fails here.
        for (const QChar c : key) {
            if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('-')) {
                m_error = where + QStringLiteral("bad key ") + key;
                return false;
            }
        }
        // Keys of other groups stop here: their values are neither unescaped nor checked for
        // repeats.
        if (group != QLatin1String("Desktop Entry"))
            continue;
        if (m_values.contains(key)) {
            m_error = where + QStringLiteral("key twice: ") + key;
            return false;
        }
        QString value;
        QString error;
        if (!unescapeString(raw, &value, &error)) {
            m_error = where + error;
            return false;
        }
        m_values.insert(key, value);
    }
    // Checked only at the end, so a file whose keys all sit in other groups still fails.
    if (!sawEntryGroup) {
        m_error = QStringLiteral("no [Desktop Entry] group");
        return false;
    }
    return true;
}

QString DesktopEntryReader::value(const QString& key) const
{
    return m_values.value(key);
}

bool DesktopEntryReader::contains(const QString& key) const
{
    return m_values.contains(key);
}

QStringList DesktopEntryReader::execArguments()
{
    QStringList arguments;
    // A missing Exec gives "", which splitExec() reports as "empty Exec"; on any failure m_error
    // is overwritten and the list returned is empty.
    if (!splitExec(value(QStringLiteral("Exec")), &arguments, &m_error))
        return {};
    return arguments;
}

// Copies plain characters and replaces each backslash pair, so the raw text a\sb becomes "a b".
// Any control character left in the value fails, such as a tab after the leading blanks or a
// carriage return. A trailing backslash fails too, and so does any escape other than s, n, t, r
// and a backslash.
bool DesktopEntryReader::unescapeString(const QString& raw, QString* value, QString* error)
{
    value->clear();
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw.at(i);
        if (c.category() == QChar::Other_Control) {
            *error = QStringLiteral("control character in a value");
            return false;
        }
        if (c != QLatin1Char('\\')) {
            value->append(c);
            continue;
        }
        if (++i == raw.size()) {
            *error = QStringLiteral("value ends in a backslash");
            return false;
        }
        switch (raw.at(i).unicode()) {
        case 's': value->append(QLatin1Char(' ')); break;
        case 'n': value->append(QLatin1Char('\n')); break;
        case 't': value->append(QLatin1Char('\t')); break;
        case 'r': value->append(QLatin1Char('\r')); break;
        case '\\': value->append(QLatin1Char('\\')); break;
        default:
            *error = QStringLiteral("unknown escape \\") + raw.at(i);
            return false;
        }
    }
    return true;
}

// A space ends the current argument, and a run of spaces adds nothing. A double quote opens an
// argument that must begin and end at argument boundaries. Any other reserved character outside
// quotes fails, and a tab is one of them. For prog "a b" x%%y the result is prog, a b and x%y.
bool DesktopEntryReader::splitExec(const QString& exec, QStringList* arguments, QString* error)
{
    // Outside double quotes an argument may not hold any reserved character;
    // inside them only ", `, $ and \ are escaped, each with a backslash.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#`()");
    arguments->clear();
    QString current;
    bool inArgument = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (c == QLatin1Char(' ')) {
            if (inArgument)
                arguments->append(current);
            current.clear();
            inArgument = false;
            continue;
        }
        if (c == QLatin1Char('"')) {
            if (inArgument) {
                *error = QStringLiteral("a quote inside an argument");
                return false;
            }
            // Set before the quoted text is read, so "" still yields one empty argument.
            inArgument = true;
            for (++i;; ++i) {
                if (i == exec.size()) {
                    *error = QStringLiteral("unterminated quote");
                    return false;
                }
                const QChar q = exec.at(i);
                if (q == QLatin1Char('"'))
                    break;
                if (q == QLatin1Char('`') || q == QLatin1Char('$')) {
                    *error = QStringLiteral("unescaped ") + q + QStringLiteral(" inside quotes");
                    return false;
                }
                // Only ", `, $ or a backslash may follow a backslash inside quotes; the escaped
                // character is kept as it is.
                if (q == QLatin1Char('\\')) {
                    if (++i == exec.size()) {
                        *error = QStringLiteral("unterminated quote");
                        return false;
                    }
                    const QChar escaped = exec.at(i);
                    if (escaped != QLatin1Char('"') && escaped != QLatin1Char('`') && escaped != QLatin1Char('$')
                        && escaped != QLatin1Char('\\')) {
                        *error = QStringLiteral("backslash before ") + escaped + QStringLiteral(" inside quotes");
                        return false;
                    }
                    current.append(escaped);
                    continue;
                }
                current.append(q);
            }
            // The closing quote ends the argument.
            if (i + 1 < exec.size() && exec.at(i + 1) != QLatin1Char(' ')) {
                *error = QStringLiteral("text right after a closing quote");
                return false;
            }
            continue;
        }
        if (reserved.contains(c)) {
            *error = QStringLiteral("reserved character ") + c + QStringLiteral(" outside quotes");
            return false;
        }
        inArgument = true;
        current.append(c);
    }
    // The last argument has no space after it, so it is added here.
    if (inArgument)
        arguments->append(current);

    // Field codes: only %% (a percent sign) is expected here.
    for (QString& argument : *arguments) {
        // Runs after the split, so %% becomes % in quoted arguments too. Any other %, such as %f
        // or a % at the end, fails.
        QString expanded;
        for (qsizetype i = 0; i < argument.size(); ++i) {
            if (argument.at(i) != QLatin1Char('%')) {
                expanded.append(argument.at(i));
                continue;
            }
            if (i + 1 < argument.size() && argument.at(i + 1) == QLatin1Char('%')) {
                expanded.append(QLatin1Char('%'));
                ++i;
                continue;
            }
            *error = QStringLiteral("field code in ") + argument;
            return false;
        }
        argument = expanded;
    }
    // Reached when exec is empty or holds only spaces.
    if (arguments->isEmpty()) {
        *error = QStringLiteral("empty Exec");
        return false;
    }
    return true;
}
