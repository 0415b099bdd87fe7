/*
 * Defines the shared access-manager pointer, which starts as nullptr.
 */
#include "api/NetworkAccess.h"

QNetworkAccessManager* g_networkManager = nullptr;
