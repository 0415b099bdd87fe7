#pragma once

#include <QString>

// Where the client finds the service. Each address comes from the environment
// variable of the same name when it is set and not empty, else from the value
// the build was configured with (api/ServiceConfigDefaults.h). A host may carry
// a port ("example.org:8080"); the site address is a whole URL.
namespace ServiceAddress {
QString apiHost();     // BRIVANTEL_API_HOST
QString uploadHost();  // BRIVANTEL_UPLOAD_HOST
QString siteUrl();     // BRIVANTEL_SITE_URL, without a trailing "/"
}
