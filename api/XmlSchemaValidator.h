#pragma once

#include <QByteArray>
#include <QString>

// Validation of a reply document against an XML schema, with libxml2. The
// document is parsed without network access, without loading any DTD and
// without expanding entities; a document that carries a DOCTYPE at all is
// refused, since no reply of the service has one. Nothing is written to the
// terminal: libxml2's messages are collected and only handed back.
class XmlSchemaValidator
{
public:
    // Whether `document` is valid against `schema` (the schema's own text).
    // `error` receives the first message when the answer is false.
    static bool validate(const QByteArray& schema, const QByteArray& document, QString* error = nullptr);
};
