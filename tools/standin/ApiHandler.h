#pragma once

#include "tools/standin/StandInHandler.h"

#include <QByteArray>

struct StandInFile;

// "/api/api.php": process=login, credit, search2 and get_info, answered with
// the XML documents the client's schemas describe. Request kinds are the
// process names; any other process is "api".
class ApiHandler : public StandInHandler
{
public:
    explicit ApiHandler(StandInService* service);

    QString kindOf(const StandInRequest& request) const override;
    void handle(StandInConnection* connection, const StandInRequest& request) override;

    // The documents, also for tests that want to alter one.
    static QByteArray refusalDocument();
    QByteArray loginDocument(const QString& name) const;
    QByteArray creditDocument(const QString& hash) const;
    QByteArray searchDocument(const QString& term, int page, int pagination, int type) const;
    QByteArray fileInfoDocument(const QString& link) const;

private:
    QByteArray answerLogin(const StandInRequest& request) const;
};
