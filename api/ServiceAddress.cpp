/*
 * Resolves the service addresses; each reads its environment variable, trimmed, and uses the build
 * default when that value is empty.
 */
#include "api/ServiceAddress.h"

#include "api/ServiceConfigDefaults.h"

#include <QByteArray>
#include <QtGlobal>

namespace {
QString fromEnvironment(const char* name, const char* fallback)
{
    const QString value = qEnvironmentVariable(name).trimmed();
    // A variable holding only white space counts as unset.
    return value.isEmpty() ? QString::fromUtf8(fallback) : value;
}
}

namespace ServiceAddress {

QString apiHost()
{
    return fromEnvironment("BRIVANTEL_API_HOST", BRIVANTEL_DEFAULT_API_HOST);
}

QString uploadHost()
{
    return fromEnvironment("BRIVANTEL_UPLOAD_HOST", BRIVANTEL_DEFAULT_UPLOAD_HOST);
}

QString siteUrl()
{
    QString url = fromEnvironment("BRIVANTEL_SITE_URL", BRIVANTEL_DEFAULT_SITE_URL);
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

}
