// The API client against the stand-in service: what goes on the wire, the
// one-request-per-kind rule, and how each kind of failure ends (result,
// message box, connectionError, in that order).

#include "ApiFixture.h"

#include "api/ServiceAddress.h"
#include "api/ServiceConfigDefaults.h"
#include "tools/standin/ApiHandler.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>

// Qt Test case class: each private slot runs as one test with init() before it, and each _data
// slot supplies the rows for the slot of the same name.
class TestServerApi : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void queryValueEncoding_data();
    void queryValueEncoding();
    void signInRequestForm();
    void creditRequestBeforeSignInCarriesEmptyHash();
    void searchRequestForm();
    void fileInfoRequestForm();
    void requestsFollowNoRedirect();

    void twoSearchesSendOneRequest();
    void secondSignInWhilePendingIsIgnored();
    void accountDataBeforeAndAfterSignIn();

    void signInOutcomes_data();
    void signInOutcomes();
    void signInWhileInvalidReplyBoxIsOpenIsIgnored();
    void signInAfterNetworkErrorCanBeSentWhileBoxIsOpen();
    void signInResultReachesLateReceivers();

    void creditFailures_data();
    void creditFailures();
    void creditAfterTimeoutIsSentAgain();
    void searchFailures_data();
    void searchFailures();
    void timersStopWhenReplyArrives();
    void oversizedReplyIsUnreadable();

    void connectionErrorCanBeRaisedByName();
    void getInstanceKeepsFirstParent();
    void serviceAddressFromEnvironment();
};

void TestServerApi::init()
{
    // Any warning whose text matches "QObject::connect" fails the current test, so a signal
    // connection that Qt refuses to make becomes a failure instead of a line in the log.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("QObject::connect")));
}

// --- wire forms -------------------------------------------------------------

void TestServerApi::queryValueEncoding_data()
{
    // Each row pairs a term with the exact bytes it must become in a query.
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("wire");

    // A space becomes %20, not '+', and '&' is escaped so it cannot end the value early: "a&b c"
    // becomes "a%26b%20c".
    QTest::newRow("ampersand and space") << QStringLiteral("a&b c") << QByteArray("a%26b%20c");
    // A literal '+' is escaped as %2B so it is never read back as a space, and '#', '%' and '='
    // are escaped too.
    QTest::newRow("plus hash percent equals") << QStringLiteral("+ # % =") << QByteArray("%2B%20%23%20%25%20%3D");
    // Characters outside ASCII go out as percent-encoded UTF-8 bytes; the first character, for
    // example, becomes the two escapes %C5%BE.
    QTest::newRow("non-ASCII") << QStringLiteral("žluťoučký kůň") << QByteArray("%C5%BElu%C5%A5ou%C4%8Dk%C3%BD%20k%C5%AF%C5%88");
    // Letters, digits and these separators pass through unchanged, which is why a link keeps its
    // ':' and '/'.
    QTest::newRow("kept characters") << QStringLiteral("Az09-._~:/@!$'()*,;?")
                                     << QByteArray("Az09-._~:/@!$'()*,;?");
    // The remaining printable ASCII punctuation is escaped.
    QTest::newRow("other ASCII") << QStringLiteral("\"<>[\\]^`{|}") << QByteArray("%22%3C%3E%5B%5C%5D%5E%60%7B%7C%7D");
    // A link made only of kept characters passes through whole.
    QTest::newRow("plain link with a path") << QStringLiteral("http://files.example.com/file/12/Some_name-1.zip")
                                            << QByteArray("http://files.example.com/file/12/Some_name-1.zip");
    // A null string encodes to an empty byte array.
    QTest::newRow("empty") << QString() << QByteArray();
}

void TestServerApi::queryValueEncoding()
{
    QFETCH(QString, value);
    QFETCH(QByteArray, wire);
    QCOMPARE(ServerApi::encodeQueryValue(value), wire);

    // And on the wire, as the service receives it, in a search term.
    ApiFixture f;
    // Page 1, 10 per page and type 0 are fixed, so only the term varies between rows.
    f.api->search(value, 1, 10, 0);
    // The request goes out asynchronously, so the count is polled for up to 10 s while the event
    // loop runs.
    QTRY_COMPARE_WITH_TIMEOUT(f.service.requestCount(QStringLiteral("search2")), 1, 10000);
    const StandInRequest request = f.service.lastRequest(QStringLiteral("search2"));
    // The raw query is compared byte for byte, which also pins down the order of the parameters.
    QCOMPARE(request.rawQuery, QByteArray("process=search2&term=" + wire + "&page=1&pagination=10&type=0"));
    // The service's decoded term round-trips to the input; an empty term arrives as an empty
    // value.
    QCOMPARE(request.queryValue(QStringLiteral("term")), value.isNull() ? QString("") : value);
}

void TestServerApi::signInRequestForm()
{
    ApiFixture f;
    // The name mixes a space, non-ASCII letters and '&' so that the login parameter's encoding is
    // exercised.
    f.api->login(QStringLiteral("Jana Nováková&co"), ApiFixture::demoDigest());
    QTRY_COMPARE_WITH_TIMEOUT(f.service.requestCount(QStringLiteral("login")), 1, 10000);
    const StandInRequest request = f.service.lastRequest(QStringLiteral("login"));
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.path, QByteArray("/api/api.php"));
    // The expected query appends the digest unencoded, which holds only while the digest contains
    // no character the encoder escapes.
    QCOMPARE(request.rawQuery, QByteArray("process=login&login=Jana%20Nov%C3%A1kov%C3%A1%26co&password=")
                                   + ApiFixture::demoDigest().toLatin1());
    // The credentials travel in the query alone, with no Cookie header.
    QVERIFY(!request.hasHeader("Cookie"));
}

void TestServerApi::creditRequestBeforeSignInCarriesEmptyHash()
{
    ApiFixture f;
    f.api->requestCurrentCredit();
    QTRY_COMPARE_WITH_TIMEOUT(f.service.requestCount(QStringLiteral("credit")), 1, 10000);
    // Before sign-in the hash parameter is still sent, with an empty value, rather than being left
    // out.
    QCOMPARE(f.service.lastRequest(QStringLiteral("credit")).rawQuery, QByteArray("process=credit&hash="));
}

void TestServerApi::searchRequestForm()
{
    ApiFixture f;
    f.api->search(QStringLiteral("river"), 3, 20, 4);
    QTRY_COMPARE_WITH_TIMEOUT(f.service.requestCount(QStringLiteral("search2")), 1, 10000);
    // The numeric arguments appear in the order page, pagination, type: (3, 20, 4) gives
    // page=3&pagination=20&type=4.
    QCOMPARE(f.service.lastRequest(QStringLiteral("search2")).rawQuery,
             QByteArray("process=search2&term=river&page=3&pagination=20&type=4"));
}

void TestServerApi::fileInfoRequestForm()
{
    ApiFixture f;
    QCOMPARE(f.api->apiUrl(), "http://" + f.service.host().toLatin1() + "/api/api.php?");
    // fileInfoUrl only builds the address, so the test fetches it with its own manager.
    QNetworkAccessManager manager;
    const QString link = QStringLiteral("http://files.example.com/file/12/a b&c.zip");
    QNetworkReply* reply = manager.get(QNetworkRequest(f.api->fileInfoUrl(link)));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(10000));
    // The reply is released once control returns to the event loop.
    reply->deleteLater();
    const StandInRequest request = f.service.lastRequest(QStringLiteral("get_info"));
    // In the url parameter the space and '&' are escaped while ':' and '/' stay as they are, so
    // the service reads back the exact link.
    QCOMPARE(request.rawQuery, QByteArray("process=get_info&url=http://files.example.com/file/12/a%20b%26c.zip"));
    QCOMPARE(request.queryValue(QStringLiteral("url")), link);
}

void TestServerApi::requestsFollowNoRedirect()
{
    // The redirect points at a sign-in that would succeed: following it
    // would sign in; not following it leaves a reply that fails its schema.
    ApiFixture f;
    f.service.setFault(QStringLiteral("login"),
                       StandInFault::redirect(302, f.service.baseUrl() + "/api/api.php?process=login&login=demo&password="
                                                       + ApiFixture::demoDigest().toLatin1()));
    // The password given here is wrong; only the redirect target carries the correct digest.
    f.api->login(QStringLiteral("demo"), QStringLiteral("wrong"));
    QVERIFY(f.waitForEvents(2));
    // An unreadable reply shows its box first and then reports result 2.
    QCOMPARE(f.events, QStringList({"box:Error", "result:2"}));
    // The service saw a single login request, so the redirect target was never requested.
    QCOMPARE(f.service.requestCount(QStringLiteral("login")), 1);
    // No hash is stored, so the sign-in did not take effect.
    QVERIFY(f.api->loginHash().isEmpty());
}

// --- pending rules ------------------------------------------------------------

void TestServerApi::twoSearchesSendOneRequest()
{
    ApiFixture f;
    // A 300 ms delay keeps the first search pending while the second one is issued.
    f.service.setFault(QStringLiteral("search2"), StandInFault::delay(300));
    f.api->search(QStringLiteral("river"), 1, 10, 0);
    // A record left in the list shows whether the second call emptied it.
    ServerApi::searchResults.append(SearchedFile());
    f.api->search(QStringLiteral("garden"), 1, 10, 0);
    // The ignored call returned without clearing the list.
    QCOMPARE(ServerApi::searchResults.size(), 1);
    QVERIFY(f.waitForEvents(1));
    // Waiting past the delay gives any second request or event the time to show up before the
    // counts are checked.
    QTest::qWait(300);
    QCOMPARE(f.service.requestCount(QStringLiteral("search2")), 1);
    QCOMPARE(f.events.size(), 1);
    const int expected = int(f.service.catalogue().search(QStringLiteral("river"), 0).size());
    // The event carries the total and the number of pages rounded up: 23 hits give (23 + 9) / 10 =
    // 3, so "search:23,3".
    QCOMPARE(f.events.at(0), QStringLiteral("search:%1,%2").arg(expected).arg((expected + 9) / 10));
    // Emptied once, by the search that was sent: the marker is still first,
    // followed by the first search's page.
    QCOMPARE(ServerApi::searchResults.size(), 1 + qMin(expected, 10));
    QVERIFY(ServerApi::searchResults.at(0).fileName.isEmpty());
    // Every record after the marker comes from the first term, matched as "River" in the file
    // name.
    for (int i = 1; i < ServerApi::searchResults.size(); ++i)
        QVERIFY2(ServerApi::searchResults.at(i).fileName.contains(QLatin1String("River")),
                 qPrintable(ServerApi::searchResults.at(i).fileName));
}

void TestServerApi::secondSignInWhilePendingIsIgnored()
{
    ApiFixture f;
    // A second account makes a wrongly sent second sign-in visible in the user name.
    f.service.accounts().add(QStringLiteral("other"), QStringLiteral("pw"), 5);
    // The delay keeps the first sign-in pending when the second call is made.
    f.service.setFault(QStringLiteral("login"), StandInFault::delay(300));
    f.api->login(StandInAccounts::demoName(), ApiFixture::demoDigest());
    f.api->login(QStringLiteral("other"), StandInAccounts::digestOf(QStringLiteral("pw")));
    QVERIFY(f.waitForEvents(1));
    QTest::qWait(300);
    QCOMPARE(f.events, QStringList({"result:0"}));
    QCOMPARE(f.service.requestCount(QStringLiteral("login")), 1);
    // The account data belongs to the first sign-in.
    QCOMPARE(f.api->userName(), StandInAccounts::demoName());
}

void TestServerApi::accountDataBeforeAndAfterSignIn()
{
    ApiFixture f;
    // Before sign-in every account field is empty and the credit is 0.
    QCOMPARE(f.api->credit(), 0);
    QVERIFY(f.api->userName().isEmpty());
    QVERIFY(f.api->email().isEmpty());
    QVERIFY(f.api->loginHash().isEmpty());
    QVERIFY(f.api->userId().isEmpty());

    QVERIFY(f.signIn());
    const StandInAccount* demo = f.service.accounts().byName(StandInAccounts::demoName());
    QVERIFY(demo);
    // The process-wide flag is set on a successful sign-in.
    QVERIFY(g_loggedIn);
    QCOMPARE(f.api->userName(), demo->name);
    QCOMPARE(f.api->email(), demo->email);
    QCOMPARE(f.api->credit(), demo->credit);
    QCOMPARE(f.api->loginHash(), demo->hash);
    // The user id is the account's numeric id rendered as a decimal string.
    QCOMPARE(f.api->userId(), QString::number(demo->id));

    // The credit request carries the hash; a valid reply replaces the credit.
    f.service.accounts().setCredit(demo->hash, 123456789);
    f.api->requestCurrentCredit();
    QVERIFY(f.waitForEvents(2));
    // The events were not cleared, so the sign-in's result is still listed before "credit".
    QCOMPARE(f.events, QStringList({"result:0", "credit"}));
    QCOMPARE(f.service.lastRequest(QStringLiteral("credit")).queryValue(QStringLiteral("hash")), demo->hash);
    QCOMPARE(f.api->credit(), 123456789);
}

// --- how a sign-in ends ---------------------------------------------------------

enum class Fault { None, WrongPassword, RefusalInsideValid, Invalid, Http500, Dropped, NoAnswer };
// Registering the enum lets it serve as a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(Fault)

static void applyFault(ApiFixture& f, const QString& kind, Fault fault)
{
    // For these two cases the service answers normally; a wrong password differs only by the
    // digest the caller sends.
    switch (fault) {
    case Fault::None:
    case Fault::WrongPassword:
        break;
    case Fault::RefusalInsideValid: {
        ApiHandler handler(&f.service);
        QByteArray document = handler.loginDocument(StandInAccounts::demoName());
        document.replace("<hash>", "<!--<response>Invalid login</response>--><hash>");
        f.service.setFault(kind, StandInFault::document(document));
        break;
    }
    case Fault::Invalid:
        // An HTML page reaches the client with a successful transfer but does not fit the expected
        // reply.
        f.service.setFault(kind, StandInFault::document("<html><body>Maintenance</body></html>"));
        break;
    case Fault::Http500:
        f.service.setFault(kind, StandInFault::httpError(500));
        break;
    case Fault::Dropped:
        f.service.setFault(kind, StandInFault::closeConnection());
        break;
    case Fault::NoAnswer:
        f.service.setFault(kind, StandInFault::noAnswer());
        break;
    }
}

void TestServerApi::signInOutcomes_data()
{
    // expected lists the recorded events in the order they must occur.
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QStringList>("expected");

    const QString failedBox = QStringLiteral("box:Error");
    QTest::newRow("success") << Fault::None << QStringList{"result:0"};
    // A refusal reports its result first and shows its box after, the reverse of the failure cases
    // below.
    QTest::newRow("refusal") << Fault::WrongPassword << QStringList{"result:1", "box:Signing in not successful"};
    QTest::newRow("refusal inside a valid document")
        << Fault::RefusalInsideValid << QStringList{"result:1", "box:Signing in not successful"};
    // An unreadable reply shows the box, then result 2, with no connectionError because the
    // transfer itself succeeded.
    QTest::newRow("invalid reply") << Fault::Invalid << QStringList{failedBox, "result:2"};
    // Transport failures add a connectionError carrying the reply's error code, emitted after the
    // result.
    QTest::newRow("HTTP 500") << Fault::Http500
                              << QStringList{failedBox, "result:2",
                                             QStringLiteral("connectionError:%1").arg(int(QNetworkReply::InternalServerError))};
    QTest::newRow("dropped connection")
        << Fault::Dropped
        << QStringList{failedBox, "result:2",
                       QStringLiteral("connectionError:%1").arg(int(QNetworkReply::RemoteHostClosedError))};
    // With no answer, the client's own timer ends the request with TimeoutError.
    QTest::newRow("no answer") << Fault::NoAnswer
                               << QStringList{failedBox, "result:2",
                                              QStringLiteral("connectionError:%1").arg(int(QNetworkReply::TimeoutError))};
}

void TestServerApi::signInOutcomes()
{
    QFETCH(Fault, fault);
    QFETCH(QStringList, expected);

    ApiFixture f;
    // A short time-out where no answer comes; where one comes, long enough
    // that a reply late under load is still in time, yet short enough that
    // a timer left running after the reply would fire within the wait below.
    const int timeoutMs = fault == Fault::NoAnswer ? 500 : 2000;
    // All three intervals get the same value, so whichever one governs the sign-in uses timeoutMs.
    f.api->setTimeoutIntervals(timeoutMs, timeoutMs, timeoutMs);
    applyFault(f, QStringLiteral("login"), fault);
    // Only the wrong-password row changes the credentials sent.
    const QString digest = fault == Fault::WrongPassword ? StandInAccounts::digestOf(QStringLiteral("wrong"))
                                                         : ApiFixture::demoDigest();
    f.api->login(StandInAccounts::demoName(), digest);
    QVERIFY(f.waitForEvents(expected.size()));
    QTest::qWait(timeoutMs + 200); // longer than the time-out: nothing may follow
    QCOMPARE(f.events, expected);
    // Every box that was shown had been scripted.
    QVERIFY(!f.prompter.hadUnscripted());

    const auto boxes = f.prompter.calls();
    if (expected.contains(QStringLiteral("box:Error"))) {
        // A failure shows exactly one critical box with the communication-error text.
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.at(0).kind, ScriptedPrompter::Critical);
        QCOMPARE(boxes.at(0).text, QStringLiteral("Signing in failed, server communication error.\nPlease try again."));
    } else if (expected.contains(QStringLiteral("box:Signing in not successful"))) {
        QCOMPARE(boxes.size(), 1);
        // A refusal shows one box with the credentials text; its kind is not checked.
        QCOMPARE(boxes.at(0).text, QStringLiteral("Incorrect username or password."));
    } else {
        QCOMPARE(boxes.size(), 0);
    }
    if (fault == Fault::None) {
        QCOMPARE(f.api->userName(), StandInAccounts::demoName());
    } else {
        // A failed or refused sign-in changes no account data.
        QVERIFY(f.api->userName().isEmpty());
        QVERIFY(f.api->loginHash().isEmpty());
        QCOMPARE(f.api->credit(), 0);
    }

    // The kind is free again: the next sign-in goes out.
    f.service.clearFaults();
    const int before = f.service.requestCount(QStringLiteral("login"));
    f.api->login(StandInAccounts::demoName(), ApiFixture::demoDigest());
    QTRY_COMPARE_WITH_TIMEOUT(f.service.requestCount(QStringLiteral("login")), before + 1, 10000);
}

void TestServerApi::signInWhileInvalidReplyBoxIsOpenIsIgnored()
{
    ApiFixture f;
    applyFault(f, QStringLiteral("login"), Fault::Invalid);
    // onBox runs while a box is open; here it tries another sign-in from inside the error box.
    f.onBox = [&](const ScriptedPrompter::Call&) { f.api->login(QStringLiteral("demo"), ApiFixture::demoDigest()); };
    f.api->login(QStringLiteral("demo"), ApiFixture::demoDigest());
    QVERIFY(f.waitForEvents(2));
    QTest::qWait(200);
    QCOMPARE(f.events, QStringList({"box:Error", "result:2"}));
    // The box comes before the result, and while it is open the sign-in still counts as pending,
    // so the nested call sends nothing.
    QCOMPARE(f.service.requestCount(QStringLiteral("login")), 1);
}

void TestServerApi::signInAfterNetworkErrorCanBeSentWhileBoxIsOpen()
{
    ApiFixture f;
    // times(1) limits the 503 to the first request; later ones are answered normally.
    f.service.setFault(QStringLiteral("login"), StandInFault::httpError(503).times(1));
    bool sent = false;
    // The flag makes only the first box send a sign-in.
    f.onBox = [&](const ScriptedPrompter::Call&) {
        if (!sent) {
            sent = true;
            f.api->login(QStringLiteral("demo"), ApiFixture::demoDigest());
        }
    };
    f.api->login(QStringLiteral("demo"), ApiFixture::demoDigest());
    QVERIFY(f.waitForEvents(4));
    // After a transport error the sign-in sent from inside the box does go out and succeeds, with
    // its result after the connectionError.
    QCOMPARE(f.events,
             QStringList({"box:Error", "result:2",
                          QStringLiteral("connectionError:%1").arg(int(QNetworkReply::ServiceUnavailableError)),
                          "result:0"}));
    QCOMPARE(f.service.requestCount(QStringLiteral("login")), 2);
}

void TestServerApi::signInResultReachesLateReceivers()
{
    // A receiver that gave up waiting (a cancelled dialog) disconnects; one
    // that stays connected still learns of the sign-in that completes later.
    ApiFixture f;
    f.service.setFault(QStringLiteral("login"), StandInFault::delay(300));
    // The object stands in for a dialog; a connection with a context object is removed when that
    // object is deleted.
    auto* dialog = new QObject;
    int dialogResults = 0;
    QObject::connect(f.api.get(), &ServerApi::loginResultReceived, dialog, [&] { ++dialogResults; });
    f.api->login(StandInAccounts::demoName(), ApiFixture::demoDigest());
    delete dialog; // cancelled before the reply
    QVERIFY(f.waitForEvents(1));
    QCOMPARE(f.events, QStringList({"result:0"}));
    // The deleted receiver's slot never ran, while the fixture's receiver still got the result.
    QCOMPARE(dialogResults, 0);
    // The account state was applied even though the dialog was gone.
    QVERIFY(g_loggedIn);
    QCOMPARE(f.api->userName(), StandInAccounts::demoName());
}

// --- credit and search failures ---------------------------------------------------

void TestServerApi::creditFailures_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QStringList>("expected");

    // An unreadable credit reply emits no event and shows no box.
    QTest::newRow("invalid reply: nothing but a debug line") << Fault::Invalid << QStringList();
    QTest::newRow("HTTP 500") << Fault::Http500
                              << QStringList{QStringLiteral("connectionError:%1").arg(int(QNetworkReply::InternalServerError))};
    QTest::newRow("dropped connection")
        << Fault::Dropped << QStringList{QStringLiteral("connectionError:%1").arg(int(QNetworkReply::RemoteHostClosedError))};
    QTest::newRow("no answer") << Fault::NoAnswer
                               << QStringList{QStringLiteral("connectionError:%1").arg(int(QNetworkReply::TimeoutError))};
}

void TestServerApi::creditFailures()
{
    QFETCH(Fault, fault);
    QFETCH(QStringList, expected);

    ApiFixture f;
    QVERIFY(f.signIn());
    // Clearing the events leaves only those caused by the credit request.
    f.events.clear();
    // The credit from the sign-in must survive every failure.
    const qint64 credit = f.api->credit();
    const int timeoutMs = fault == Fault::NoAnswer ? 500 : 2000;
    f.api->setTimeoutIntervals(timeoutMs, timeoutMs, timeoutMs);
    applyFault(f, QStringLiteral("credit"), fault);
    // Setting the service credit to 1 makes a reply that was wrongly accepted change the stored
    // credit.
    f.service.accounts().setCredit(f.api->loginHash(), 1);
    f.api->requestCurrentCredit();
    // Waiting for the request to reach the service is needed because an empty expected list gives
    // the event wait nothing to detect.
    QVERIFY(QTest::qWaitFor([&] { return f.service.requestCount(QStringLiteral("credit")) == 1; }, 10000));
    // The result is not checked: with nothing expected this just waits 800 ms for stray events;
    // otherwise it waits up to 15 s.
    f.waitForEvents(expected.size(), expected.isEmpty() ? 800 : 15000);
    QTest::qWait(timeoutMs + 200); // longer than the time-out: nothing may follow
    QCOMPARE(f.events, expected);
    QCOMPARE(f.api->credit(), credit);
    // Credit failures never show a box, unlike sign-in and search failures.
    QCOMPARE(f.prompter.calls().size(), 0);
}

void TestServerApi::creditAfterTimeoutIsSentAgain()
{
    ApiFixture f;
    QVERIFY(f.signIn());
    f.events.clear();
    f.api->setTimeoutIntervals(300, 300, 300);
    // Only the first credit request goes unanswered.
    f.service.setFault(QStringLiteral("credit"), StandInFault::noAnswer().times(1));
    f.api->requestCurrentCredit();
    QVERIFY(f.waitForEvents(1));
    QCOMPARE(f.events, QStringList({QStringLiteral("connectionError:%1").arg(int(QNetworkReply::TimeoutError))}));
    // The timed-out request no longer blocks its kind; the next one is
    // answered, so it gets time enough.
    f.api->setTimeoutIntervals(10000, 10000, 10000);
    f.api->requestCurrentCredit();
    QVERIFY(f.waitForEvents(2));
    QCOMPARE(f.events.last(), QStringLiteral("credit"));
    // The second request reached the service, so the timed-out request released its kind.
    QCOMPARE(f.service.requestCount(QStringLiteral("credit")), 2);
    // The abandoned connection was closed by the client.
    QTRY_COMPARE_WITH_TIMEOUT(f.service.openConnections(), 0, 10000);
}

void TestServerApi::searchFailures_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QStringList>("expected");

    const QString box = QStringLiteral("box:Error");
    // A failed search reports an empty result ("search:0,0") first, then the box, then a
    // connectionError where the transport failed.
    QTest::newRow("invalid reply") << Fault::Invalid << QStringList{"search:0,0", box};
    QTest::newRow("HTTP 500") << Fault::Http500
                              << QStringList{"search:0,0", box,
                                             QStringLiteral("connectionError:%1").arg(int(QNetworkReply::InternalServerError))};
    QTest::newRow("dropped connection")
        << Fault::Dropped
        << QStringList{"search:0,0", box,
                       QStringLiteral("connectionError:%1").arg(int(QNetworkReply::RemoteHostClosedError))};
    QTest::newRow("no answer") << Fault::NoAnswer
                               << QStringList{"search:0,0", box,
                                              QStringLiteral("connectionError:%1").arg(int(QNetworkReply::TimeoutError))};
}

void TestServerApi::searchFailures()
{
    QFETCH(Fault, fault);
    QFETCH(QStringList, expected);

    ApiFixture f;
    const int timeoutMs = fault == Fault::NoAnswer ? 500 : 2000;
    f.api->setTimeoutIntervals(timeoutMs, timeoutMs, timeoutMs);
    applyFault(f, QStringLiteral("search2"), fault);
    f.api->search(QStringLiteral("river"), 1, 10, 0);
    QVERIFY(f.waitForEvents(expected.size()));
    QTest::qWait(timeoutMs + 200); // longer than the time-out: nothing may follow
    QCOMPARE(f.events, expected);
    // Any failure leaves the result list empty.
    QVERIFY(ServerApi::searchResults.isEmpty());
    // Exactly one box is shown, with the search error text.
    QCOMPARE(f.prompter.calls().size(), 1);
    QCOMPARE(f.prompter.calls().at(0).text,
             QStringLiteral("Unable to load search results, server communication error.\nPlease try again."));
}

void TestServerApi::timersStopWhenReplyArrives()
{
    // Long enough that a reply late under load is still in time; each timer
    // started before its reply arrived, so a timer left running would fire
    // within one interval after the last reply.
    const int timeoutMs = 2500;
    ApiFixture f;
    f.api->setTimeoutIntervals(timeoutMs, timeoutMs, timeoutMs);
    // Sign-in, credit and search each run with their own timer, giving three events.
    QVERIFY(f.signIn());
    f.api->requestCurrentCredit();
    f.api->search(QStringLiteral("river"), 1, 10, 0);
    QVERIFY(f.waitForEvents(3));
    // Waiting past one interval lets any timer still running fire before the check.
    QTest::qWait(timeoutMs + 500);
    QCOMPARE(f.events.size(), 3);
    // A connectionError here would mean a timer outlived its reply.
    for (const QString& event : std::as_const(f.events))
        QVERIFY2(!event.startsWith(QLatin1String("connectionError")), qPrintable(event));
}

void TestServerApi::oversizedReplyIsUnreadable()
{
    ApiFixture f;
    // The document is well formed and differs from a normal reply only in a comment padded 1024
    // bytes past MaxReplyBytes, so its size alone makes it unreadable.
    QByteArray huge = "<?xml version=\"1.0\"?><search total=\"1\" total_pages=\"1\"><!--";
    huge += QByteArray(ServerApi::MaxReplyBytes + 1024, 'x');
    huge += "--></search>";
    f.service.setFault(QStringLiteral("search2"), StandInFault::document(huge));
    f.api->search(QStringLiteral("river"), 1, 10, 0);
    QVERIFY(f.waitForEvents(2));
    // An oversized reply is handled like an invalid one: an empty result and a box, with no
    // connectionError.
    QCOMPARE(f.events, QStringList({"search:0,0", "box:Error"}));
}

// --- process-wide object and addresses ------------------------------------------

void TestServerApi::connectionErrorCanBeRaisedByName()
{
    // Downloads raise it through the meta-object, by name.
    ApiFixture f;
    // invokeMethod returns false if the meta-object has no method by that name; the receiver lives
    // in this thread, so AutoConnection calls it directly and the event is recorded before the
    // next line runs.
    QVERIFY(QMetaObject::invokeMethod(f.api.get(), "connectionError", Qt::AutoConnection,
                                      Q_ARG(QNetworkReply::NetworkError, QNetworkReply::TimeoutError)));
    QCOMPARE(f.events, QStringList({QStringLiteral("connectionError:%1").arg(int(QNetworkReply::TimeoutError))}));
}

void TestServerApi::getInstanceKeepsFirstParent()
{
    QObject a;
    QObject b;
    // getInstance returns the same object on later calls, and only the first call's parent is
    // kept.
    ServerApi* first = ServerApi::getInstance(&a);
    QVERIFY(first);
    QCOMPARE(ServerApi::getInstance(&b), first);
    // Being a child of a, the instance is deleted by Qt when a goes out of scope.
    QCOMPARE(first->parent(), &a);
}

void TestServerApi::serviceAddressFromEnvironment()
{
    // The API host variable is saved so it can be put back at the end.
    const QByteArray saved = qgetenv("BRIVANTEL_API_HOST");
    qputenv("BRIVANTEL_API_HOST", "api.example.org:8443");
    // The host may include a port, which is kept in full.
    QCOMPARE(ServiceAddress::apiHost(), QStringLiteral("api.example.org:8443"));
    {
        // The client is built and destroyed while the variable is set, and its URL uses http and
        // the fixed path.
        ServerApi api;
        QCOMPARE(api.apiUrl(), QByteArray("http://api.example.org:8443/api/api.php?"));
    }
    // An empty value falls back to the default, the same as an unset variable.
    qputenv("BRIVANTEL_API_HOST", "");
    QCOMPARE(ServiceAddress::apiHost(), QStringLiteral(BRIVANTEL_DEFAULT_API_HOST));
    qunsetenv("BRIVANTEL_API_HOST");
    QCOMPARE(ServiceAddress::apiHost(), QStringLiteral(BRIVANTEL_DEFAULT_API_HOST));

    qputenv("BRIVANTEL_SITE_URL", "https://www.example.org/");
    // A trailing slash is removed from the site URL.
    QCOMPARE(ServiceAddress::siteUrl(), QStringLiteral("https://www.example.org"));
    qunsetenv("BRIVANTEL_SITE_URL");
    QCOMPARE(ServiceAddress::siteUrl(), QStringLiteral(BRIVANTEL_DEFAULT_SITE_URL));
    qputenv("BRIVANTEL_UPLOAD_HOST", "up.example.org");
    QCOMPARE(ServiceAddress::uploadHost(), QStringLiteral("up.example.org"));
    qunsetenv("BRIVANTEL_UPLOAD_HOST");
    QCOMPARE(ServiceAddress::uploadHost(), QStringLiteral(BRIVANTEL_DEFAULT_UPLOAD_HOST));
    // Only the API host variable is restored, and only when it was set before the test.
    if (!saved.isNull())
        qputenv("BRIVANTEL_API_HOST", saved);
}

QTEST_MAIN(TestServerApi)
#include "tst_serverapi.moc"
