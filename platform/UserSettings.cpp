/*
 * Wraps a QSettings that uses the INI format in the user scope, under the organisation and
 * application name Brivantel. value() and setValue() pass straight through, and sync() reports the
 * status once the write has been attempted.
 */
#include "platform/UserSettings.h"

UserSettings::UserSettings()
    : m_settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Brivantel"), QStringLiteral("Brivantel"))
{
}

QVariant UserSettings::value(const QString& name, const QVariant& defaultValue) const
{
    return m_settings.value(name, defaultValue);
}

void UserSettings::setValue(const QString& name, const QVariant& value)
{
    m_settings.setValue(name, value);
}

bool UserSettings::sync()
{
    m_settings.sync();
    // The status is taken after sync(), so a failed write shows up as false.
    return m_settings.status() == QSettings::NoError;
}

QString UserSettings::fileName() const
{
    return m_settings.fileName();
}
