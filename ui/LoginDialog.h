#pragma once

#include "api/ServerApi.h"

#include <QDialog>
#include <QString>

class Ui_LoginDialog;

// The modal sign-in dialog. It turns the password into the digest the
// service expects, remembers the sign-in for the automatic sign-in at start
// when asked to (the digest only ever in its protected form), sends the
// sign-in and stays open until it succeeds or the user cancels.
class LoginDialog : public QDialog
{
    Q_OBJECT

public:
    explicit LoginDialog(QWidget* parent = nullptr);
    ~LoginDialog() override;

    // The remembered digest (40 lowercase hex), or "" when none is stored or
    // it cannot be opened. A digest still stored in the old plain form is
    // upgraded to the protected form on the spot.
    static QString rememberedDigest();
    // Keeps `digest` under PASSWORD in its protected form; "" empties it.
    // When the digest cannot be protected, PASSWORD is emptied: it is never
    // stored in the clear.
    static void storeRememberedDigest(const QString& digest);

    // Lowercase hex SHA-1 of the password's UTF-8 bytes.
    static QString passwordDigest(const QString& password);
    // Whether `value` is a digest in its plain form: 40 of 0-9 a-f.
    static bool isPlainDigest(const QString& value);
    // What the password field shows while a digest is remembered.
    static QString placeholderText();

public slots:
    void accept() override;
    void reject() override;

private slots:
    void loginResultReceived(ServerApi::LoginResult result);

private:
    // SQLite keeps replaced text in free pages and free cell space until it is
    // reused; after the plain digest was replaced the store rewrites its file
    // so that no copy of it (nor of any older one) stays readable.
    static bool purgeReplacedSecrets();

    Ui_LoginDialog* ui;
    QString storedPassword;
    // Set by any edit the user makes to the password field: from then on the
    // field is an ordinary password, even if it reads like the placeholder.
    bool passwordEdited = false;
};
