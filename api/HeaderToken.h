#pragma once

#include <QStringView>

// A value of the service's that goes into a request header (the login hash,
// sent in the download cookie) is one token and never a line: printable
// ASCII without space, ";" or ",". A line break in it would end the header
// and start others of the sender's choosing; a space, ";" or "," would add
// cookies or values of its own.
class HeaderToken
{
public:
    static bool isToken(QStringView value);
};
