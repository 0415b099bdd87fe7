/*
 * Turns the typed password into a lowercase SHA-1 hex digest and keeps that digest under PASSWORD
 * only as a protected, Base64-encoded blob. The constructor loads any remembered digest and shows
 * the placeholder for it. accept hashes the password or reuses the remembered digest, stores or
 * clears the remembered values and sends the sign-in. loginResultReceived closes the dialog only
 * on success. storeRememberedDigest (protect, Base64, store) and rememberedDigest (decode,
 * unprotect, check the 40-hex shape) are inverse steps.
 */
#include "ui/LoginDialog.h"

#include "ui_LoginDialog.h"

#include "api/Prompter.h"
#include "platform/DataProtection.h"
#include "store/ConfigurationKey.h"
#include "store/DBManager.h"
#include "store/StoreBatch.h"

#include <QCryptographicHash>
#include <QDebug>


LoginDialog::LoginDialog(QWidget* parent) : QDialog(parent), ui(new Ui_LoginDialog)
{
    ui->setupUi(this);
    // Read before the fields are filled, so the placeholder appears only when a digest could be
    // opened; this call may also rewrite PASSWORD and purge the store.
    storedPassword = rememberedDigest();
    ui->iconWait->hide();

    if (g_db) {
        ui->lineEditUsername->setText(g_db->getConfiguration(USERNAME));
        ui->checkBoxAutoLogin->setChecked(g_db->getConfiguration(AUTOLOGIN).toInt() != 0);
    }
    if (!storedPassword.isEmpty())
        ui->lineEditPassword->setText(placeholderText());

    connect(ui->lineEditPassword, &QLineEdit::textEdited, this, [this] { passwordEdited = true; });
    connect(ui->btnLogin, &QToolButton::clicked, this, &LoginDialog::accept);
    connect(ui->btnCancel, &QToolButton::clicked, this, &LoginDialog::reject);
    connect(ui->lineEditUsername, &QLineEdit::returnPressed, this, &LoginDialog::accept);
    connect(ui->lineEditPassword, &QLineEdit::returnPressed, this, &LoginDialog::accept);
    if (g_serverApi)
        connect(g_serverApi, &ServerApi::loginResultReceived, this, &LoginDialog::loginResultReceived);
}

LoginDialog::~LoginDialog()
{
    delete ui;
}

QString LoginDialog::placeholderText()
{
    // Twelve ASCII characters; only ever compared together with the
    // "not edited" flag, so a real password of the same text still counts.
    return QStringLiteral("*remembered*");
}

QString LoginDialog::passwordDigest(const QString& password)
{
    return QString::fromLatin1(QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha1).toHex());
}

bool LoginDialog::isPlainDigest(const QString& value)
{
    // Only lowercase passes, as toHex gives in passwordDigest: 40 uppercase hex characters fail,
    // so such a value goes down the Base64 path instead.
    if (value.size() != 40)
        return false;
    for (const QChar c : value) {
        const ushort u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f')))
            return false;
    }
    return true;
}

void LoginDialog::accept()
{
    const QString userName = ui->lineEditUsername->text();
    const QString password = ui->lineEditPassword->text();
    const bool remember = ui->checkBoxAutoLogin->isChecked();

    // The placeholder text counts as a non-empty password here.
    if (userName.isEmpty() || password.isEmpty()) {
        Prompter::instance()->critical(this, tr("Blank field"), tr("Username and password required."));
        return;
    }

    // The dialog is not closed here: the button stays disabled until loginResultReceived
    // re-enables it.
    ui->btnLogin->setEnabled(false);
    ui->iconWait->show();

    // The placeholder stands for the remembered digest only while untouched; after any edit, even
    // one that types the same text back, the field is hashed as typed.
    const bool useRemembered = !storedPassword.isEmpty() && !passwordEdited && password == placeholderText();
    const QString digest = useRemembered ? storedPassword : passwordDigest(password);

    if (g_db) {
        g_db->setConfiguration(AUTOLOGIN, remember ? QStringLiteral("1") : QStringLiteral("0"));
        // Without remembering, the user name is cleared too, so the next start fills in nothing.
        g_db->setConfiguration(USERNAME, remember ? userName : QString());
    }
    storeRememberedDigest(remember ? digest : QString());

    if (g_serverApi)
        g_serverApi->login(userName, digest);
}

void LoginDialog::reject()
{
    QDialog::reject();
}

void LoginDialog::loginResultReceived(ServerApi::LoginResult result)
{
    ui->iconWait->hide();
    // Only success closes the dialog; any other result leaves it open with the button enabled for
    // another try.
    if (result == ServerApi::LoginSucceeded)
        done(QDialog::Accepted);
    ui->btnLogin->setEnabled(true);
}

QString LoginDialog::rememberedDigest()
{
    if (!g_db)
        return QString();
    const QString stored = g_db->getConfiguration(PASSWORD);
    if (stored.isEmpty())
        return QString();

    if (isPlainDigest(stored)) {
        // An older version kept the digest in the clear: protect it now and
        // make sure the clear copy does not linger in the file.
        storeRememberedDigest(stored);
        if (!purgeReplacedSecrets())
            qWarning().noquote() << "Sign-in: could not clear the replaced password digest from the store";
        return stored;
    }

    // With the abort option any malformed character gives no result, so a damaged value counts as
    // no remembered digest instead of being partly decoded.
    const auto decoded = QByteArray::fromBase64Encoding(stored.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return QString();
    QByteArray plain;
    if (!DataProtection::unprotect(*decoded, &plain))
        return QString();
    const QString digest = QString::fromLatin1(plain);
    // The unprotected bytes must again have the plain digest's shape; anything else is dropped.
    return isPlainDigest(digest) ? digest : QString();
}

void LoginDialog::storeRememberedDigest(const QString& digest)
{
    if (!g_db)
        return;
    if (digest.isEmpty()) {
        g_db->setConfiguration(PASSWORD, QString());
        return;
    }
    QByteArray blob;
    if (!DataProtection::protect(digest.toUtf8(), &blob)) {
        qWarning().noquote() << "Sign-in: the password digest could not be protected and is not remembered";
        g_db->setConfiguration(PASSWORD, QString());
        return;
    }
    g_db->setConfiguration(PASSWORD, QString::fromLatin1(blob.toBase64()));
}

bool LoginDialog::purgeReplacedSecrets()
{
    // The rebuild needs the file without an open transaction.
    StoreBatch::commitCurrent();
    // False both when there is no store and when the rewrite fails; the caller only logs it.
    return g_db && g_db->purgeFreePages();
}
