#include "platform/DataProtection.h"

#include "tests/support/keyring/PrivateKeyring.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives every test its own data folder, so that each starts without a key.
class DataHome
{
public:
    DataHome() : m_old(qgetenv("XDG_DATA_HOME"))
    {
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.path()));
    }
    ~DataHome() { qputenv("XDG_DATA_HOME", m_old); }
    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QByteArray m_old;
};

mode_t modeOf(const QString& path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

const QByteArray kDigest = "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12";

// Sets the keyring's bound for one test.
class KeyringTimeout
{
public:
    explicit KeyringTimeout(std::chrono::milliseconds timeout) : m_old(DataProtection::keyringTimeout())
    {
        DataProtection::setKeyringTimeout(timeout);
    }
    ~KeyringTimeout() { DataProtection::setKeyringTimeout(m_old); }

private:
    std::chrono::milliseconds m_old;
};

#define START_KEYRING(keyring)                                                                                         \
    do {                                                                                                               \
        QVERIFY2((keyring).startBus(), qPrintable((keyring).errorText()));                                           \
        QVERIFY2((keyring).startKeyring(), qPrintable((keyring).errorText()));                                       \
    } while (false)

} // namespace

class TestDataProtection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void roundTrip_data();
    void roundTrip();
    void keyIsPrivateAndMadeOnce();
    void wideFolderIsNarrowed();
    void tamperedBlobFails_data();
    void tamperedBlobFails();
    void otherKeyFails();
    void noKeyIsMadeOnRead();
    void refusedKeyFile_data();
    void refusedKeyFile();
    void foreignOwnerRefused();
    void symlinkedFolderRefused();

    void keyFileWhereNoKeyringRuns_data();
    void keyFileWhereNoKeyringRuns();
    void keyringHoldsTheKey();
    void keyFileValueMovesToKeyring();
    void keyringGoneAgain_data();
    void keyringGoneAgain();
    void lockedKeyringGivesNoKey();
    void silentKeyringIsBounded();

private:
    QTemporaryDir m_noBus;
};

void TestDataProtection::initTestCase()
{
    // Run by hand as well as by CTest, no case but those that start a
    // keyring of their own may reach a session bus (the developer's keyring).
    QVERIFY(m_noBus.isValid());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(m_noBus.filePath("no-bus")));
}

void TestDataProtection::roundTrip_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::newRow("digest") << kDigest;
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("binary with NULs") << QByteArray("\0\x01\xff\0abc", 7);
    QTest::newRow("long") << QByteArray(100000, 'x');
}

void TestDataProtection::roundTrip()
{
    QFETCH(QByteArray, plain);
    DataHome home;
    QVERIFY(home.isValid());

    QByteArray blob;
    QVERIFY(DataProtection::protect(plain, &blob));
    // version || 24-byte nonce || ciphertext || 16-byte tag
    QCOMPARE(blob.size(), 1 + 24 + plain.size() + 16);
    QCOMPARE(blob.at(0), DataProtection::kKeyFileVersion);
    if (!plain.isEmpty())
        QVERIFY(!blob.contains(plain));

    QByteArray back;
    QVERIFY(DataProtection::unprotect(blob, &back));
    QCOMPARE(back, plain);

    // A fresh nonce each time: the same secret never gives the same blob.
    QByteArray second;
    QVERIFY(DataProtection::protect(plain, &second));
    QVERIFY(second != blob);
    QVERIFY(DataProtection::unprotect(second, &back));
    QCOMPARE(back, plain);
}

void TestDataProtection::keyIsPrivateAndMadeOnce()
{
    DataHome home;
    QByteArray blob;
    QVERIFY(DataProtection::protect(kDigest, &blob));

    const QString keyFile = DataProtection::keyFilePath();
    QVERIFY(keyFile.startsWith(home.path() + "/Brivantel/"));
    QCOMPARE(modeOf(DataProtection::keyFolderPath()), mode_t(0700));
    QCOMPARE(modeOf(keyFile), mode_t(0600));
    const QByteArray key = readAll(keyFile);
    QCOMPARE(key.size(), 32);

    // Later protections reuse the key; nothing but the key file is left behind.
    QByteArray again;
    QVERIFY(DataProtection::protect(kDigest, &again));
    QCOMPARE(readAll(keyFile), key);
    QCOMPARE(QDir(DataProtection::keyFolderPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QFileInfo(keyFile).fileName()});
    QByteArray back;
    QVERIFY(DataProtection::unprotect(blob, &back));
    QCOMPARE(back, kDigest);
}

void TestDataProtection::wideFolderIsNarrowed()
{
    DataHome home;
    const QString folder = DataProtection::keyFolderPath();
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);

    QByteArray blob;
    QVERIFY(DataProtection::protect(kDigest, &blob));
    QCOMPARE(modeOf(folder), mode_t(0700));
}

void TestDataProtection::tamperedBlobFails_data()
{
    QTest::addColumn<int>("position"); // byte to flip; -1: cut the last byte; -2: add a byte
    QTest::newRow("version byte") << 0;
    QTest::newRow("first nonce byte") << 1;
    QTest::newRow("last nonce byte") << 24;
    QTest::newRow("first ciphertext byte") << 25;
    QTest::newRow("last tag byte") << 1 + 24 + 40 + 15;
    QTest::newRow("truncated") << -1;
    QTest::newRow("extended") << -2;
}

void TestDataProtection::tamperedBlobFails()
{
    QFETCH(int, position);
    DataHome home;
    QByteArray blob;
    QVERIFY(DataProtection::protect(kDigest, &blob));

    if (position >= 0)
        blob[position] = char(blob.at(position) ^ 0x01);
    else if (position == -1)
        blob.chop(1);
    else
        blob.append('\0');

    QByteArray plain = "left over";
    QVERIFY(!DataProtection::unprotect(blob, &plain));
    QVERIFY(plain.isEmpty());
}

void TestDataProtection::otherKeyFails()
{
    QByteArray blob;
    {
        DataHome first;
        QVERIFY(DataProtection::protect(kDigest, &blob));
    }
    // Another account: it has a key of its own, which cannot open the blob.
    DataHome second;
    QByteArray own;
    QVERIFY(DataProtection::protect("something else", &own));
    QByteArray plain;
    QVERIFY(!DataProtection::unprotect(blob, &plain));
    QVERIFY(plain.isEmpty());

    // And too short to be a blob at all.
    QVERIFY(!DataProtection::unprotect(QByteArray(40, '\x01'), &plain));
    QVERIFY(!DataProtection::unprotect(QByteArray(), &plain));
}

void TestDataProtection::noKeyIsMadeOnRead()
{
    QByteArray blob;
    {
        DataHome other;
        QVERIFY(DataProtection::protect(kDigest, &blob));
    }
    DataHome home;
    QByteArray plain;
    QVERIFY(!DataProtection::unprotect(blob, &plain));
    QVERIFY(!QFileInfo::exists(DataProtection::keyFilePath()));
    QVERIFY(!QFileInfo::exists(DataProtection::keyFolderPath()));

    // The folder without a key: still nothing made.
    QVERIFY(QDir().mkpath(DataProtection::keyFolderPath()));
    QVERIFY(::chmod(QFile::encodeName(DataProtection::keyFolderPath()).constData(), 0700) == 0);
    QVERIFY(!DataProtection::unprotect(blob, &plain));
    QVERIFY(!QFileInfo::exists(DataProtection::keyFilePath()));
}

void TestDataProtection::refusedKeyFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("readable by all (0644)") << "0644";
    QTest::newRow("readable by group (0640)") << "0640";
    QTest::newRow("symlink to a private key") << "symlink";
    QTest::newRow("a directory") << "directory";
    QTest::newRow("a fifo") << "fifo";
    QTest::newRow("wrong size") << "short";
}

// A key file that is not what protect() made is refused by both directions,
// and left as it was: never replaced, never widened, never followed.
void TestDataProtection::refusedKeyFile()
{
    QFETCH(QString, kind);
    DataHome home;
    QByteArray blob;
    QVERIFY(DataProtection::protect(kDigest, &blob));

    const QString keyFile = DataProtection::keyFilePath();
    const QByteArray keyPath = QFile::encodeName(keyFile);
    const QByteArray key = readAll(keyFile);
    const QString elsewhere = home.path() + "/elsewhere.key";

    if (kind == "0644" || kind == "0640") {
        QVERIFY(::chmod(keyPath.constData(), kind.toUInt(nullptr, 8)) == 0);
    } else if (kind == "symlink") {
        QVERIFY(QFile::rename(keyFile, elsewhere));
        QVERIFY(::chmod(QFile::encodeName(elsewhere).constData(), 0600) == 0);
        QVERIFY(::symlink(QFile::encodeName(elsewhere).constData(), keyPath.constData()) == 0);
    } else if (kind == "directory") {
        QVERIFY(QFile::remove(keyFile));
        QVERIFY(::mkdir(keyPath.constData(), 0700) == 0);
    } else if (kind == "fifo") {
        QVERIFY(QFile::remove(keyFile));
        QVERIFY(::mkfifo(keyPath.constData(), 0600) == 0);
    } else if (kind == "short") {
        QFile f(keyFile);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(key.left(16));
    }
    const mode_t modeBefore = modeOf(keyFile);
    QByteArray plain;
    QVERIFY(!DataProtection::unprotect(blob, &plain));
    QVERIFY(plain.isEmpty());

    QByteArray newBlob = "left over";
    QVERIFY(!DataProtection::protect(kDigest, &newBlob));
    QVERIFY(newBlob.isEmpty());
    QCOMPARE(modeOf(keyFile), modeBefore);
    if (kind == "symlink")
        QCOMPARE(readAll(elsewhere), key);
}

void TestDataProtection::foreignOwnerRefused()
{
    if (::geteuid() != 0)
        QSKIP("changing a file's owner needs root");
    DataHome home;
    QByteArray blob;
    QVERIFY(DataProtection::protect(kDigest, &blob));
    const QByteArray keyPath = QFile::encodeName(DataProtection::keyFilePath());
    QVERIFY(::chown(keyPath.constData(), 65534, 65534) == 0);
    QByteArray plain;
    QVERIFY(!DataProtection::unprotect(blob, &plain));
    QVERIFY(!DataProtection::protect(kDigest, &blob));

    QVERIFY(::chown(keyPath.constData(), 0, 0) == 0);
    QVERIFY(::chown(QFile::encodeName(DataProtection::keyFolderPath()).constData(), 65534, 65534) == 0);
    QVERIFY(!DataProtection::protect(kDigest, &blob));
}

void TestDataProtection::symlinkedFolderRefused()
{
    QByteArray blob;
    DataHome home;
    const QString real = home.path() + "/realfolder";
    QVERIFY(::mkdir(QFile::encodeName(real).constData(), 0700) == 0);
    QVERIFY(::symlink(QFile::encodeName(real).constData(),
                      QFile::encodeName(DataProtection::keyFolderPath()).constData())
            == 0);
    QVERIFY(!DataProtection::protect(kDigest, &blob));
    QVERIFY(!QFileInfo::exists(real + "/dataprotection.key"));
}

void TestDataProtection::keyFileWhereNoKeyringRuns_data()
{
    QTest::addColumn<QString>("bus");
    QTest::newRow("bus address names no socket") << "dead address";
    QTest::newRow("no bus address, no bus in the runtime folder") << "none";
    QTest::newRow("a bus without a keyring") << "bus only";
    QTest::newRow("a bus that could start a keyring") << "activatable";
}

void TestDataProtection::keyFileWhereNoKeyringRuns()
{
    QFETCH(QString, bus);
    DataHome home;
    PrivateKeyring keyring;
    if (bus == "none")
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else if (bus != "dead address")
        QVERIFY2(keyring.startBus(bus == "activatable"), qPrintable(keyring.errorText()));

    QByteArray blob;
    QVERIFY(DataProtection::protect(kDigest, &blob));
    QCOMPARE(blob.at(0), DataProtection::kKeyFileVersion);
    QVERIFY(QFileInfo::exists(DataProtection::keyFilePath()));
    QByteArray back;
    QVERIFY(DataProtection::unprotect(blob, &back));
    QCOMPARE(back, kDigest);
    // A keyring that is not running is not started for it (it might ask to
    // make a keyring, where the key file serves as it did).
    QVERIFY(!QFileInfo::exists(keyring.activationMarker()));
}

void TestDataProtection::keyringHoldsTheKey()
{
    DataHome home;
    PrivateKeyring keyring;
    START_KEYRING(keyring);

    QByteArray blob;
    QVERIFY(DataProtection::protect(kDigest, &blob));
    QCOMPARE(blob.at(0), DataProtection::kKeyringVersion);
    QCOMPARE(blob.size(), 1 + 24 + kDigest.size() + 16);
    QVERIFY(!blob.contains(kDigest));
    // The key is the keyring's only: no key file, one item in the keyring.
    QVERIFY(!QFileInfo::exists(DataProtection::keyFolderPath()));
    QCOMPARE(keyring.itemCount(), 1);
    QByteArray back;
    QVERIFY(DataProtection::unprotect(blob, &back));
    QCOMPARE(back, kDigest);

    // Later protections reuse the key.
    QByteArray second;
    QVERIFY(DataProtection::protect(kDigest, &second));
    QVERIFY(second != blob);
    QCOMPARE(keyring.itemCount(), 1);

    // The keyring keeps it across its own restart (a new log-on).
    keyring.stopKeyring();
    QVERIFY2(keyring.startKeyring(), qPrintable(keyring.errorText()));
    for (const QByteArray& sealed : {blob, second}) {
        QVERIFY(DataProtection::unprotect(sealed, &back));
        QCOMPARE(back, kDigest);
    }
}

void TestDataProtection::keyFileValueMovesToKeyring()
{
    DataHome home;
    QByteArray old;
    QVERIFY(DataProtection::protect(kDigest, &old));
    QCOMPARE(old.at(0), DataProtection::kKeyFileVersion);

    PrivateKeyring keyring;
    START_KEYRING(keyring);
    // Still opens once a keyring runs; reading it moves nothing.
    QByteArray back;
    QVERIFY(DataProtection::unprotect(old, &back));
    QCOMPARE(back, kDigest);
    QCOMPARE(keyring.itemCount(), 0);

    // Stored again, it is sealed under the keyring's key.
    QByteArray moved;
    QVERIFY(DataProtection::protect(back, &moved));
    QCOMPARE(moved.at(0), DataProtection::kKeyringVersion);
    QCOMPARE(keyring.itemCount(), 1);

    // With both keys at hand, neither blob opens when it names the other key
    // (the version byte is authenticated).
    for (const QByteArray& sealed : {old, moved}) {
        QByteArray relabelled = sealed;
        relabelled[0] = sealed.at(0) == DataProtection::kKeyFileVersion ? DataProtection::kKeyringVersion
                                                                          : DataProtection::kKeyFileVersion;
        QVERIFY(!DataProtection::unprotect(relabelled, &back));
        QVERIFY(back.isEmpty());
    }

    QVERIFY(QFile::remove(DataProtection::keyFilePath()));
    QVERIFY(DataProtection::unprotect(moved, &back));
    QCOMPARE(back, kDigest);
}

void TestDataProtection::keyringGoneAgain_data()
{
    QTest::addColumn<QString>("gone");
    QTest::newRow("keyring stopped, bus still there") << "keyring";
    QTest::newRow("bus ended") << "bus";
    QTest::newRow("no bus address any more") << "address";
}

// A value sealed under the keyring's key opens only from the keyring: with
// the keyring gone it is not opened (the remembered sign-in is not there and
// the user signs in again), nothing falls back to the key file, and once the
// keyring is back the value opens again.
void TestDataProtection::keyringGoneAgain()
{
    QFETCH(QString, gone);
    DataHome home;
    PrivateKeyring keyring;
    START_KEYRING(keyring);
    QByteArray blob;
    QVERIFY(DataProtection::protect(kDigest, &blob));
    QCOMPARE(blob.at(0), DataProtection::kKeyringVersion);

    if (gone == "keyring") {
        keyring.stopKeyring();
    } else {
        keyring.stopBus();
        if (gone == "address")
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    QByteArray plain = "left over";
    QVERIFY(!DataProtection::unprotect(blob, &plain));
    QVERIFY(plain.isEmpty());
    QVERIFY(!QFileInfo::exists(DataProtection::keyFolderPath()));

    // Stored meanwhile, a value goes to the key file, as where no keyring
    // ever ran; that key does not open the keyring's value.
    QByteArray meanwhile;
    QVERIFY(DataProtection::protect(kDigest, &meanwhile));
    QCOMPARE(meanwhile.at(0), DataProtection::kKeyFileVersion);
    QVERIFY(!DataProtection::unprotect(blob, &plain));

    if (gone != "keyring")
        QVERIFY2(keyring.startBus(), qPrintable(keyring.errorText()));
    QVERIFY2(keyring.startKeyring(), qPrintable(keyring.errorText()));
    QVERIFY(DataProtection::unprotect(blob, &plain));
    QCOMPARE(plain, kDigest);
    QVERIFY(DataProtection::unprotect(meanwhile, &plain));
    QCOMPARE(plain, kDigest);
}

// A locked keyring whose unlock prompt nobody can answer gives no key: the
// value is not opened, nothing new is sealed, and neither is the key file
// used instead, nor the keyring's key replaced.
void TestDataProtection::lockedKeyringGivesNoKey()
{
    DataHome home;
    PrivateKeyring keyring;
    START_KEYRING(keyring);
    QByteArray blob;
    QVERIFY(DataProtection::protect(kDigest, &blob));
    QVERIFY2(keyring.lockDefaultCollection(), qPrintable(keyring.errorText()));

    QByteArray plain = "left over";
    QVERIFY(!DataProtection::unprotect(blob, &plain));
    QVERIFY(plain.isEmpty());
    QByteArray other = "left over";
    QVERIFY(!DataProtection::protect(kDigest, &other));
    QVERIFY(other.isEmpty());
    QVERIFY(!QFileInfo::exists(DataProtection::keyFolderPath()));
    QCOMPARE(keyring.itemCount(), 1);

    // Unlocked again (the next log-on), it opens.
    QVERIFY2(keyring.startKeyring(), qPrintable(keyring.errorText()));
    QVERIFY(DataProtection::unprotect(blob, &plain));
    QCOMPARE(plain, kDigest);
}

// A keyring that keeps its name on the bus but answers nothing (as one
// waiting on a prompt) holds neither direction up past the bound.
void TestDataProtection::silentKeyringIsBounded()
{
    DataHome home;
    PrivateKeyring keyring;
    START_KEYRING(keyring);
    QByteArray blob;
    QVERIFY(DataProtection::protect(kDigest, &blob));

    const KeyringTimeout bound(std::chrono::milliseconds(1000));
    QVERIFY(keyring.pauseKeyring());
    QElapsedTimer waited;
    waited.start();
    QByteArray plain = "left over";
    QVERIFY(!DataProtection::unprotect(blob, &plain));
    QVERIFY(plain.isEmpty());
    QByteArray other = "left over";
    QVERIFY(!DataProtection::protect(kDigest, &other));
    QVERIFY(other.isEmpty());
    // Without the bound each call would wait for the bus's own 25-second
    // call timeout; with it, both together end long before one of those.
    QVERIFY2(waited.elapsed() < 20000, qPrintable(QString::number(waited.elapsed()) + " ms"));
    QVERIFY(!QFileInfo::exists(DataProtection::keyFolderPath()));

    QVERIFY(keyring.resumeKeyring());
    QVERIFY(DataProtection::unprotect(blob, &plain));
    QCOMPARE(plain, kDigest);
}

QTEST_GUILESS_MAIN(TestDataProtection)
#include "tst_dataprotection.moc"
