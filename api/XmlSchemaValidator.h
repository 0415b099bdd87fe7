#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// Validation of a reply document against an XML schema, with libxml2. The
// document is parsed without network access, without loading any DTD and
// without expanding entities; a document that carries a DOCTYPE at all is
// refused, since no reply of the service has one. Nothing is written to the
// terminal: libxml2's messages are collected and only handed back.
//
// The schema is compiled once, when the validator is made, and serves every
// document checked with it afterwards.
class XmlSchemaValidator
{
public:
    // Compiles `schema` (the schema's own text).
    explicit XmlSchemaValidator(const QByteArray& schema);
    ~XmlSchemaValidator();
    XmlSchemaValidator(const XmlSchemaValidator&) = delete;
    XmlSchemaValidator& operator=(const XmlSchemaValidator&) = delete;

    // Whether the schema compiled; when not, schemaError() says why and
    // every document is invalid.
    bool isReady() const;
    QString schemaError() const;

    // Whether `document` is valid against the schema. `error` receives the
    // first message when the answer is false.
    bool check(const QByteArray& document, QString* error = nullptr) const;

    // One document against one schema, compiled for this call alone.
    static bool validate(const QByteArray& schema, const QByteArray& document, QString* error = nullptr);

private:
    struct Compiled;
    std::unique_ptr<Compiled> compiled;
    QString compileError;
};
