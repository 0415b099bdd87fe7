/*
 * Refuses control characters, space, DEL and above, ';' and ','; an empty value passes.
 */
#include "api/HeaderToken.h"

bool HeaderToken::isToken(QStringView value)
{
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        if (u <= 0x20 || u >= 0x7f || u == u';' || u == u',')
            return false;
    }
    return true;
}
