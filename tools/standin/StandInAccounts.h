#pragma once

#include <QList>
#include <QString>

struct StandInAccount
{
    QString name;
    QString passwordDigest; // lowercase hex SHA-1 of the password's UTF-8 bytes
    int id = 0;
    QString email;
    QString hash;           // login hash: the token of credit requests and download cookies
    qint64 credit = 0;      // bytes
};

// The stand-in's accounts. A demo account is always there.
class StandInAccounts
{
public:
    StandInAccounts();

    static QString demoName();     // "demo"
    static QString demoPassword(); // "demo"
    static QString digestOf(const QString& password);

    // Adds an account (id and hash made up when 0 / empty); replaces one of
    // the same name. Returns the stored account.
    StandInAccount& add(StandInAccount account);
    StandInAccount& add(const QString& name, const QString& password, qint64 credit);

    // Reads accounts from a text file, one a line: name, password, credit in
    // bytes, optionally the e-mail, separated by white space; "sha1:<40 hex>"
    // gives a digest in place of a password; "#" starts a comment line.
    bool loadFile(const QString& path, QString* error);

    StandInAccount* byName(const QString& name);
    StandInAccount* byHash(const QString& hash);
    StandInAccount* byId(int id);
    // Takes `bytes` from the credit of the account with this hash; false (and
    // nothing taken) when there is no such account or the credit is short.
    bool charge(const QString& hash, qint64 bytes);
    bool setCredit(const QString& hash, qint64 credit);
    const QList<StandInAccount>& all() const;

private:
    QList<StandInAccount> m_accounts;
    int m_nextId = 1001;
};
