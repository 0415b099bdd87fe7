#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <memory>

class Autostart;
class Ui_SettingsDialog;
class UserSettings;

// The modal settings dialog: start at log-on and the language (tab
// "General"), the download options, the number of simultaneous downloads and
// the download folder ("Downloads"), and the upload options ("Uploads").
//
// Everything but the language is written only on OK: the options into the
// store, the start at log-on as the desktop's log-on entry. The language
// changes the moment another one is picked, for every window, and is saved
// at once, so Cancel does not take it back.
class SettingsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SettingsDialog(QWidget* parent = nullptr);
    ~SettingsDialog() override;

    // The name of the log-on entry.
    static const QString autoRunValueName;
    // The language codes, in the order of the language box's entries.
    static const QStringList languageCodes;

signals:
    // Once per change of language, after the dialog's own texts and the
    // translator were changed.
    void languageChanged();

public slots:
    // OK: writes everything, reports what could not be written, closes.
    void accept() override;

private slots:
    void pressedChooseStorageFolder();
    void comboLanguageChanged(int i);

private:
    void report(const QString& text);

    Ui_SettingsDialog* ui = nullptr;
    // The desktop's log-on entries (not owned).
    Autostart* runSettings = nullptr;
    // Where the language is kept.
    std::unique_ptr<UserSettings> appSettings;
};
