#include "tools/standin/StandInAccounts.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

StandInAccounts::StandInAccounts()
{
    StandInAccount demo;
    demo.name = demoName();
    demo.passwordDigest = digestOf(demoPassword());
    demo.email = QStringLiteral("demo@example.com");
    // 50 × 1024³ = 53,687,091,200 bytes (50 GiB); the first factor is qint64, so the product never
    // passes through int.
    demo.credit = Q_INT64_C(50) * 1024 * 1024 * 1024;
    add(demo);
}

QString StandInAccounts::demoName()
{
    return QStringLiteral("demo");
}

QString StandInAccounts::demoPassword()
{
    return QStringLiteral("demo");
}

QString StandInAccounts::digestOf(const QString& password)
{
    return QString::fromLatin1(QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha1).toHex());
}

StandInAccount& StandInAccounts::add(StandInAccount account)
{
    // An id of 0 asks for the next made-up id. An explicit id moves m_nextId past itself, so
    // adding id 2000 makes the next made-up id 2001.
    if (account.id == 0)
        account.id = m_nextId++;
    else if (account.id >= m_nextId)
        m_nextId = account.id + 1;
    // The made-up hash is the hex SHA-1 of "standin-login:<name>:<id>", so the same name and id
    // always give the same hash.
    if (account.hash.isEmpty()) {
        const QByteArray seed = "standin-login:" + account.name.toUtf8() + ':' + QByteArray::number(account.id);
        account.hash = QString::fromLatin1(QCryptographicHash::hash(seed, QCryptographicHash::Sha1).toHex());
    }
    if (account.email.isEmpty())
        account.email = account.name + QStringLiteral("@example.com");
    // A name already present is overwritten in place and keeps its position in the list; a made-up
    // id has still been used up.
    for (StandInAccount& existing : m_accounts) {
        if (existing.name == account.name) {
            existing = account;
            return existing;
        }
    }
    m_accounts.append(account);
    // This reference points into m_accounts and is valid only until the list next grows.
    return m_accounts.last();
}

StandInAccount& StandInAccounts::add(const QString& name, const QString& password, qint64 credit)
{
    StandInAccount account;
    account.name = name;
    account.passwordDigest = digestOf(password);
    account.credit = credit;
    return add(account);
}

bool StandInAccounts::loadFile(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        if (error)
            *error = QStringLiteral("cannot open %1: %2").arg(path, file.errorString());
        return false;
    }
    // A second field of "sha1:" and exactly 40 hex digits is taken as a ready digest and
    // lowercased. Any other value is hashed as a password.
    static const QRegularExpression digestForm(QStringLiteral("^sha1:([0-9a-fA-F]{40})$"));
    QList<StandInAccount> read;
    int lineNumber = 0;
    QTextStream in(&file);
    while (!in.atEnd()) {
        ++lineNumber;
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // The line is already trimmed, so splitting on runs of white space never yields an empty
        // first field.
        const QStringList fields = line.split(QRegularExpression(QStringLiteral("\\s+")));
        bool creditOk = false;
        // toLongLong fails on anything but a plain integer, so "5GB" is rejected like a missing
        // field; a negative credit is rejected below.
        const qint64 credit = fields.size() >= 3 ? fields.at(2).toLongLong(&creditOk) : 0;
        if (fields.size() < 3 || fields.size() > 4 || !creditOk || credit < 0) {
            if (error) {
                *error = QStringLiteral("%1:%2: expected \"name password credit-bytes [e-mail]\"")
                             .arg(path, QString::number(lineNumber));
            }
            return false;
        }
        StandInAccount account;
        account.name = fields.at(0);
        const QRegularExpressionMatch match = digestForm.match(fields.at(1));
        account.passwordDigest = match.hasMatch() ? match.captured(1).toLower() : digestOf(fields.at(1));
        account.credit = credit;
        if (fields.size() == 4)
            account.email = fields.at(3);
        read.append(account);
    }
    // Accounts are added only once the whole file has parsed. Names in the file replace existing
    // accounts of the same name.
    for (const StandInAccount& account : read)
        add(account);
    return true;
}

StandInAccount* StandInAccounts::byName(const QString& name)
{
    for (StandInAccount& account : m_accounts) {
        if (account.name == name)
            return &account;
    }
    return nullptr;
}

StandInAccount* StandInAccounts::byHash(const QString& hash)
{
    // An empty hash never matches, even though add() fills in a hash for every account it stores.
    if (hash.isEmpty())
        return nullptr;
    for (StandInAccount& account : m_accounts) {
        if (account.hash == hash)
            return &account;
    }
    return nullptr;
}

StandInAccount* StandInAccounts::byId(int id)
{
    for (StandInAccount& account : m_accounts) {
        if (account.id == id)
            return &account;
    }
    return nullptr;
}

bool StandInAccounts::charge(const QString& hash, qint64 bytes)
{
    StandInAccount* account = byHash(hash);
    // The credit may reach exactly zero: with credit 100, charge(hash, 100) returns true and
    // leaves 0, while charge(hash, 101) takes nothing.
    if (!account || bytes < 0 || account->credit < bytes)
        return false;
    account->credit -= bytes;
    return true;
}

bool StandInAccounts::setCredit(const QString& hash, qint64 credit)
{
    StandInAccount* account = byHash(hash);
    if (!account)
        return false;
    account->credit = credit;
    return true;
}

const QList<StandInAccount>& StandInAccounts::all() const
{
    return m_accounts;
}
