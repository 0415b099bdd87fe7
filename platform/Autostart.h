#pragma once

#include <QString>
#include <QStringList>

// Starting a program when the user logs on to the desktop. Each entry has a
// name; an entry holds one command line and the working folder it starts in.
//
// The program reaches it only through Autostart::instance(); the default
// instance keeps XDG autostart entries. Tests install one of their own.
class Autostart
{
public:
    virtual ~Autostart();

    // Whether an entry of that name is there, whatever it holds.
    virtual bool isEnabled(const QString& name) const = 0;
    // Makes the entry `name`, or replaces it: `program` with `arguments`,
    // started in `workingFolder`. On failure returns false with the reason
    // in `*error`; an entry that was there before is then left as it was.
    virtual bool enable(const QString& name, const QString& program, const QStringList& arguments,
                        const QString& workingFolder, QString* error) = 0;
    // Removes the entry `name`; true also when there was none. On failure
    // returns false with the reason in `*error`.
    virtual bool disable(const QString& name, QString* error) = 0;

    // The installed instance, or the XDG one.
    static Autostart* instance();
    // Installs `autostart` (not owned); nullptr restores the default.
    static void setInstance(Autostart* autostart);
};

// XDG autostart entries: `<folder>/<name>.desktop` files in the Desktop
// Entry format, which the desktop session starts at log-on.
class XdgAutostart : public Autostart
{
public:
    // `folder` empty: the user's autostart folder, "autostart" in
    // $XDG_CONFIG_HOME (~/.config when that is unset).
    explicit XdgAutostart(const QString& folder = QString());

    bool isEnabled(const QString& name) const override;
    bool enable(const QString& name, const QString& program, const QStringList& arguments,
                const QString& workingFolder, QString* error) override;
    bool disable(const QString& name, QString* error) override;

    // The file of the entry `name`.
    QString entryPath(const QString& name) const;

    // The whole entry, as written to its file (UTF-8).
    static QByteArray desktopEntry(const QString& name, const QString& program, const QStringList& arguments,
                                   const QString& workingFolder);
    // The Exec value for `program` and `arguments`: the program always in
    // double quotes, an argument only when it needs them; inside the quotes
    // ", `, $ and \ are escaped, and every % is written %% (a literal
    // percent sign, not a field code). Still to be escaped as a string value.
    static QString execLine(const QString& program, const QStringList& arguments);
    // `value` escaped as a string value of the format: \ as \\, line feed,
    // carriage return and tab as \n, \r, \t, and a leading blank as \s.
    static QString escapeString(const QString& value);

private:
    QString m_folder;
};
