#pragma once

// The computer's power as a test sees it: what is offered is set by the
// test, and every action is recorded instead of carried out. Installed for
// its lifetime.

#include "platform/PowerManagement.h"

#include <QList>
#include <QString>

#include <functional>

class FakePowerManagement : public PowerManagement
{
public:
    FakePowerManagement() { PowerManagement::setInstance(this); }
    ~FakePowerManagement() override { PowerManagement::setInstance(nullptr); }

    bool powerOff = true;          // the answer of canPowerOff()
    bool capabilitiesKnown = true; // false: queryCapabilities() fails
    bool suspend = true;
    bool hibernate = true;
    bool refuses = false;          // every action fails, with `refusal`
    QString refusal;
    QList<int> calls;              // the actions asked for, in order
    // Runs inside each action call, before it returns.
    std::function<void(Action)> onCall;

    bool canPowerOff() override { return powerOff; }
    bool queryCapabilities(bool* canSuspend, bool* canHibernate) override
    {
        if (!capabilitiesKnown)
            return false;
        *canSuspend = suspend;
        *canHibernate = hibernate;
        return true;
    }
    bool carryOut(Action action, QString* reason) override
    {
        calls << action;
        if (onCall)
            onCall(action);
        if (!refuses)
            return true;
        *reason = refusal;
        return false;
    }
};
