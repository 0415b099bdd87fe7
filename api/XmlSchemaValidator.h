#pragma once

#include <QByteArray>
#include <QLatin1String>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

// One element of a document that passed its schema, copied out of the parse
// that was validated, so that what is read is exactly what was checked.
struct XmlElement
{
    QString name; // local name
    // Attributes without a namespace, in document order.
    std::vector<std::pair<QString, QString>> attributes;
    // The element's own character data: its text and CDATA pieces joined;
    // comments and processing instructions are left out.
    QString text;
    std::vector<XmlElement> children;

    // The attribute's value; empty when there is none.
    QString attribute(QLatin1String attributeName) const;
    // The first child element of that name, or null.
    const XmlElement* child(QLatin1String childName) const;
    // That child's text; empty when there is no such child.
    QString childText(QLatin1String childName) const;
};

// Validation of a reply document against an XML schema, with libxml2.
//
// Before libxml2 sees the bytes, the document must be XML 1.0 in UTF-8 (or
// in US-ASCII or ISO-8859-1, declared so), start with "<" or white space
// (after a UTF-8 byte order mark), and hold no NUL byte, no DOCTYPE, no
// element with more than MaxAttributesPerElement attributes and no more than
// MaxNamespaceDeclarations namespace declarations in all: libxml2's time
// grows with the square of those two numbers, and no reply of the service
// comes near either. The document is then parsed once, in the encoding found
// above, without network access, without loading any DTD and without
// expanding entities; it must be well-formed, also in its use of namespaces.
// Nothing is written to the terminal: libxml2's messages are collected and
// only handed back.
class XmlSchemaValidator
{
public:
    static constexpr int MaxAttributesPerElement = 32;
    static constexpr int MaxNamespaceDeclarations = 64;

    // Compiles `schema` (the schema's own text) once; it then serves every
    // document checked with this validator.
    explicit XmlSchemaValidator(const QByteArray& schema);
    ~XmlSchemaValidator();
    XmlSchemaValidator(const XmlSchemaValidator&) = delete;
    XmlSchemaValidator& operator=(const XmlSchemaValidator&) = delete;

    // Whether the schema compiled; when not, schemaError() says why and
    // every document is invalid.
    bool isReady() const;
    QString schemaError() const;

    // Whether `document` is valid against the schema. `error` receives the
    // first message when the answer is false; `root`, when given, receives
    // the validated document's root element (and is left empty when the
    // answer is false).
    bool check(const QByteArray& document, QString* error = nullptr, XmlElement* root = nullptr) const;

    // One document against one schema, compiled for this call alone.
    static bool validate(const QByteArray& schema, const QByteArray& document, QString* error = nullptr,
                         XmlElement* root = nullptr);

private:
    struct Compiled;
    std::unique_ptr<Compiled> compiled;
    QString compileError;
};
