#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

// The user's own settings that live outside the store (config.db): the
// language of the user interface ("Language"). They are kept in
// $XDG_CONFIG_HOME/Brivantel/Brivantel.ini (an INI file; ~/.config when
// XDG_CONFIG_HOME is unset). The start at log-on is an entry of its own
// (Autostart).
class UserSettings
{
public:
    UserSettings();

    // The stored value of `name`, or `defaultValue` when it is absent.
    QVariant value(const QString& name, const QVariant& defaultValue = QVariant()) const;
    void setValue(const QString& name, const QVariant& value);

    // Writes pending changes to disk now (they are also written when the
    // object goes). Returns false when the file cannot be written.
    bool sync();

    // The path of the settings file.
    QString fileName() const;

private:
    QSettings m_settings;
};
