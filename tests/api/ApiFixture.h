#pragma once

// A stand-in service on 127.0.0.1 (port 0), an API client pointed at it, a
// scripted prompter, and one log of everything that happened in order:
// "result:<n>", "credit", "search:<total>,<pages>", "connectionError:<code>",
// "box:<title>".

#include "api/ServerApi.h"
#include "tests/support/ScriptedPrompter.h"
#include "tools/standin/StandInService.h"

#include <QNetworkProxy>
#include <QStringList>
#include <QTest>

#include <memory>

class ApiFixture
{
public:
    ApiFixture()
    {
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        if (!service.listen(0))
            qFatal("stand-in service could not listen on 127.0.0.1");
        api = std::make_unique<ServerApi>(nullptr, service.host());
        QObject::connect(api.get(), &ServerApi::loginResultReceived, api.get(), [this](ServerApi::LoginResult r) {
            events.append(QStringLiteral("result:%1").arg(int(r)));
        });
        QObject::connect(api.get(), &ServerApi::currentCreditReceived, api.get(),
                         [this] { events.append(QStringLiteral("credit")); });
        QObject::connect(api.get(), &ServerApi::searchResultReceived, api.get(), [this](int total, int pages) {
            events.append(QStringLiteral("search:%1,%2").arg(total).arg(pages));
        });
        QObject::connect(api.get(), &ServerApi::connectionError, api.get(), [this](QNetworkReply::NetworkError code) {
            events.append(QStringLiteral("connectionError:%1").arg(int(code)));
        });
        prompter.onCall = [this](const ScriptedPrompter::Call& call) {
            events.append(QStringLiteral("box:") + call.title);
            if (onBox)
                onBox(call);
        };
    }

    static QString demoDigest() { return StandInAccounts::digestOf(StandInAccounts::demoPassword()); }

    // Signs in with the demo account and waits for the result.
    bool signIn()
    {
        const int before = events.size();
        api->login(StandInAccounts::demoName(), demoDigest());
        return QTest::qWaitFor([&] { return events.size() > before; }, 10000)
            && events.at(before) == QLatin1String("result:0");
    }

    // Waits until `count` events are logged, then a little longer so that a
    // stray second signal would show up too.
    bool waitForEvents(int count, int timeoutMs = 15000)
    {
        const bool reached = QTest::qWaitFor([&] { return events.size() >= count; }, timeoutMs);
        QTest::qWait(100);
        return reached;
    }

    StandInService service;
    ScriptedPrompter prompter;
    std::unique_ptr<ServerApi> api;
    QStringList events;
    std::function<void(const ScriptedPrompter::Call&)> onBox;
};
