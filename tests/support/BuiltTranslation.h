#pragma once

#include <QString>
#include <QtGlobal>

// The client's translation for `code` ("cs", "sk", "pl") as the build made
// it, in the build folder's transl/.
inline QString builtTranslationFile(const QString& code)
{
    return qEnvironmentVariable("BRIVANTEL_TEST_BINARY_DIR") + QStringLiteral("/transl/") + code
        + QStringLiteral(".qm");
}
