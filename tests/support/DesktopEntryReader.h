#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// Reads a desktop entry file the way a desktop session does, written from
// the format's rules and independent of the code that writes the entries:
// the [Desktop Entry] group's keys, each string value unescaped, and the
// Exec value split into the argument list that is started. Anything that
// does not follow the rules makes the read fail with a reason.
class DesktopEntryReader
{
public:
    // Reads the file; false (with error()) when it cannot be read or parsed.
    bool readFile(const QString& path);
    bool read(const QByteArray& content);

    // The unescaped value of `key` in the [Desktop Entry] group.
    QString value(const QString& key) const;
    bool contains(const QString& key) const;
    // The Exec value as arguments (unquoted, %% turned into %); empty with
    // error() set when it breaks the quoting rules or holds a field code.
    QStringList execArguments();

    QString error() const { return m_error; }

    // The steps, for tests of the reader itself.
    static bool unescapeString(const QString& raw, QString* value, QString* error);
    static bool splitExec(const QString& exec, QStringList* arguments, QString* error);

private:
    QMap<QString, QString> m_values;
    QString m_error;
};
