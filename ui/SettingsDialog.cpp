#include "ui/SettingsDialog.h"

#include "ui_SettingsDialog.h"

#include "api/Prompter.h"
#include "platform/Autostart.h"
#include "platform/UserSettings.h"
#include "store/ConfigurationKey.h"
#include "store/DBManager.h"
#include "ui/AppGlobals.h"
#include "ui/QtTranslation.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QTranslator>

const QString SettingsDialog::autoRunValueName = QStringLiteral("Brivantel");
const QStringList SettingsDialog::languageCodes = {QStringLiteral("en"), QStringLiteral("cs"), QStringLiteral("pl"),
                                                   QStringLiteral("sk")};

namespace {
const QString languageName = QStringLiteral("Language");

bool flag(int key)
{
    return g_db && g_db->getConfiguration(key).toInt() != 0;
}

QString flagText(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}
}

SettingsDialog::SettingsDialog(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui_SettingsDialog)
{
    ui->setupUi(this);

    runSettings = Autostart::instance();
    ui->checkBoxAutoRun->setChecked(runSettings->isEnabled(autoRunValueName));

    appSettings = std::make_unique<UserSettings>();
    const QString code = appSettings->value(languageName, QStringLiteral("en")).toString();
    const qsizetype index = languageCodes.indexOf(code);
    if (index >= 0)
        ui->comboBoxLanguage->setCurrentIndex(int(index));
    // Only now: opening the dialog changes no language.
    connect(ui->comboBoxLanguage, &QComboBox::currentIndexChanged, this, &SettingsDialog::comboLanguageChanged);

    ui->checkBoxDlAutoStart->setChecked(flag(DOWNLOAD_AUTOSTART));
    ui->checkBoxDlAutoDelete->setChecked(flag(DOWNLOAD_AUTODELETE));
    ui->checkBoxDlFinishInfo->setChecked(flag(DOWNLOAD_FINISHINFO));
    ui->checkBoxDlWarnCancel->setChecked(flag(DOWNLOAD_WARNCANCEL));

    // No value (or 0, which the download queue also reads as its default)
    // shows the default of 5; the box keeps any other value in its range.
    const int simultaneous = g_db ? g_db->getConfiguration(DOWNLOAD_MAXSIMULTANEOUS).toInt() : 0;
    ui->spinBoxDownloadSimultaneously->setValue(simultaneous == 0 ? 5 : simultaneous);

    ui->lineStorageFolder->setText(
        QDir::cleanPath(g_db ? g_db->getConfiguration(DOWNLOAD_FOLDER) : QString()));
    connect(ui->btnChooseStorageFolder, &QToolButton::clicked, this, &SettingsDialog::pressedChooseStorageFolder);

    ui->checkBoxUlAutoStart->setChecked(flag(UPLOAD_AUTOSTART));
    ui->checkBoxUlAutoDelete->setChecked(flag(UPLOAD_AUTODELETE));
    ui->checkBoxUlFinishInfo->setChecked(flag(UPLOAD_FINISHINFO));
    ui->checkBoxUlWarnCancel->setChecked(flag(UPLOAD_WARNCANCEL));
}

SettingsDialog::~SettingsDialog()
{
    delete ui;
}

void SettingsDialog::accept()
{
    QStringList failures;

    // The log-on entry starts the client hidden, in the folder it runs in
    // now, where it finds its store and its translations.
    QString reason;
    if (ui->checkBoxAutoRun->isChecked()) {
        if (!runSettings->enable(autoRunValueName, QCoreApplication::applicationFilePath(),
                                 {QStringLiteral("-silent")}, QDir::currentPath(), &reason))
            failures << tr("Launching during start-up could not be switched on.") + QLatin1Char('\n') + reason;
    } else if (!runSettings->disable(autoRunValueName, &reason)) {
        failures << tr("Launching during start-up could not be switched off.") + QLatin1Char('\n') + reason;
    }

    struct Setting {
        int key;
        QString value;
    };
    QList<Setting> settings = {
        {DOWNLOAD_AUTOSTART, flagText(ui->checkBoxDlAutoStart->isChecked())},
        {DOWNLOAD_AUTODELETE, flagText(ui->checkBoxDlAutoDelete->isChecked())},
        {DOWNLOAD_FINISHINFO, flagText(ui->checkBoxDlFinishInfo->isChecked())},
        {DOWNLOAD_WARNCANCEL, flagText(ui->checkBoxDlWarnCancel->isChecked())},
        {DOWNLOAD_MAXSIMULTANEOUS, QString::number(ui->spinBoxDownloadSimultaneously->value())},
    };
    // An empty field keeps the folder there was: made into "/" it would send
    // every download into the root folder.
    const QString folderText = ui->lineStorageFolder->text();
    if (!folderText.isEmpty()) {
        QString folder = QDir::cleanPath(folderText);
        if (!folder.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
        settings.append({DOWNLOAD_FOLDER, folder});
    }
    settings.append({UPLOAD_AUTOSTART, flagText(ui->checkBoxUlAutoStart->isChecked())});
    settings.append({UPLOAD_AUTODELETE, flagText(ui->checkBoxUlAutoDelete->isChecked())});
    settings.append({UPLOAD_FINISHINFO, flagText(ui->checkBoxUlFinishInfo->isChecked())});
    settings.append({UPLOAD_WARNCANCEL, flagText(ui->checkBoxUlWarnCancel->isChecked())});

    bool stored = g_db != nullptr;
    for (const Setting& setting : std::as_const(settings)) {
        if (g_db && !g_db->setConfiguration(setting.key, setting.value))
            stored = false;
    }
    if (!stored)
        failures << tr("The settings could not be saved in config.db.");

    if (!failures.isEmpty())
        report(failures.join(QStringLiteral("\n\n")));
    QDialog::accept();
}

void SettingsDialog::pressedChooseStorageFolder()
{
    // An empty field names the working folder, which exists.
    const QString text = ui->lineStorageFolder->text();
    const QString start = QDir(text).exists() ? text : QDir::homePath();
    const QString chosen = Prompter::instance()->existingDirectory(this, tr("Choose folder"), start);
    if (!chosen.isEmpty())
        ui->lineStorageFolder->setText(chosen);
}

void SettingsDialog::comboLanguageChanged(int i)
{
    if (i < 0 || i >= languageCodes.size())
        return;
    const QString code = languageCodes.at(i);

    // The new translator goes in before the old one goes, so the texts never
    // pass through English on the way from one language to another. Qt's own
    // texts follow the client's: in the new language when its translation
    // loaded, else in English; Qt's catalogue goes in first, so that the
    // client's translation answers before it.
    QTranslator* translator = nullptr;
    bool loaded = false;
    if (code != QLatin1String("en")) {
        translator = new QTranslator(qApp);
        loaded = translator->load(QStringLiteral("transl/") + code + QStringLiteral(".qm"));
        if (!loaded)
            qDebug().noquote() << QStringLiteral("Translator %1 failed to load").arg(code);
    }
    QtTranslation::use(loaded ? code : QStringLiteral("en"), qApp);
    if (loaded)
        QCoreApplication::installTranslator(translator);
    if (g_translator) {
        QCoreApplication::removeTranslator(g_translator);
        delete g_translator;
    }
    g_translator = translator;

    ui->retranslateUi(this);
    emit languageChanged();

    appSettings->setValue(languageName, code);
    if (!appSettings->sync()) {
        report(tr("The language could not be saved in %1; the next start will use the language saved before.")
                   .arg(appSettings->fileName()));
    }
}

void SettingsDialog::report(const QString& text)
{
    qDebug().noquote() << text;
    Prompter::instance()->critical(this, windowTitle(), text);
}
