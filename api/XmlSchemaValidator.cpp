#include "api/XmlSchemaValidator.h"

#include <libxml/parser.h>
#include <libxml/xmlversion.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlschemas.h>

#include <climits>
#include <memory>
#include <mutex>

namespace {

struct Messages
{
    QString first;
};

// libxml2 2.12 made the handler's error argument const.
#if LIBXML_VERSION >= 21200
void collectStructured(void* context, const xmlError* error)
#else
void collectStructured(void* context, xmlErrorPtr error)
#endif
{
    auto* messages = static_cast<Messages*>(context);
    if (messages && messages->first.isEmpty() && error && error->message)
        messages->first = QString::fromUtf8(error->message).trimmed();
}

// Sends this thread's stray libxml2 errors to `messages` while it lives.
class ThreadErrorsTo
{
public:
    explicit ThreadErrorsTo(Messages* messages) { xmlSetStructuredErrorFunc(messages, collectStructured); }
    ~ThreadErrorsTo() { xmlSetStructuredErrorFunc(nullptr, nullptr); }
    ThreadErrorsTo(const ThreadErrorsTo&) = delete;
    ThreadErrorsTo& operator=(const ThreadErrorsTo&) = delete;
};

void silentGeneric(void*, const char*, ...)
{
}

void initialiseOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetGenericErrorFunc(nullptr, silentGeneric);
    });
}

struct SchemaParserFree { void operator()(xmlSchemaParserCtxtPtr p) const { xmlSchemaFreeParserCtxt(p); } };
struct SchemaFree { void operator()(xmlSchemaPtr p) const { xmlSchemaFree(p); } };
struct ValidFree { void operator()(xmlSchemaValidCtxtPtr p) const { xmlSchemaFreeValidCtxt(p); } };
struct DocFree { void operator()(xmlDocPtr p) const { xmlFreeDoc(p); } };

bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

}

struct XmlSchemaValidator::Compiled
{
    std::unique_ptr<xmlSchema, SchemaFree> schema;
};

XmlSchemaValidator::XmlSchemaValidator(const QByteArray& schema)
{
    initialiseOnce();
    if (schema.isEmpty()) {
        compileError = QStringLiteral("empty schema");
        return;
    }
    if (schema.size() > INT_MAX) {
        compileError = QStringLiteral("schema too large");
        return;
    }
    Messages messages;
    // Silence errors of this thread's parser contexts that have no handler of their own.
    const ThreadErrorsTo threadErrors(&messages);
    std::unique_ptr<xmlSchemaParserCtxt, SchemaParserFree> parser(
        xmlSchemaNewMemParserCtxt(schema.constData(), static_cast<int>(schema.size())));
    if (!parser) {
        compileError = QStringLiteral("schema parser could not be created");
        return;
    }
    xmlSchemaSetParserStructuredErrors(parser.get(), collectStructured, &messages);
    std::unique_ptr<xmlSchema, SchemaFree> parsed(xmlSchemaParse(parser.get()));
    if (!parsed) {
        compileError = QStringLiteral("schema invalid: ") + messages.first;
        return;
    }
    compiled = std::make_unique<Compiled>();
    compiled->schema = std::move(parsed);
}

XmlSchemaValidator::~XmlSchemaValidator() = default;

bool XmlSchemaValidator::isReady() const
{
    return compiled != nullptr;
}

QString XmlSchemaValidator::schemaError() const
{
    return compileError;
}

bool XmlSchemaValidator::check(const QByteArray& document, QString* error) const
{
    if (!compiled)
        return fail(error, compileError);
    if (document.isEmpty())
        return fail(error, QStringLiteral("empty document"));
    if (document.size() > INT_MAX)
        return fail(error, QStringLiteral("document too large"));

    Messages messages;
    const ThreadErrorsTo threadErrors(&messages);

    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    std::unique_ptr<xmlDoc, DocFree> doc(
        xmlReadMemory(document.constData(), static_cast<int>(document.size()), nullptr, nullptr, options));
    if (!doc)
        return fail(error, QStringLiteral("not well-formed: ") + messages.first);
    if (doc->intSubset || doc->extSubset)
        return fail(error, QStringLiteral("document has a DOCTYPE"));

    // A validation context of its own for every document: the compiled
    // schema itself is only read.
    std::unique_ptr<xmlSchemaValidCtxt, ValidFree> validator(xmlSchemaNewValidCtxt(compiled->schema.get()));
    if (!validator)
        return fail(error, QStringLiteral("validator could not be created"));
    xmlSchemaSetValidStructuredErrors(validator.get(), collectStructured, &messages);
    const int result = xmlSchemaValidateDoc(validator.get(), doc.get());
    if (result != 0)
        return fail(error, messages.first.isEmpty() ? QStringLiteral("not valid") : messages.first);
    return true;
}

bool XmlSchemaValidator::validate(const QByteArray& schema, const QByteArray& document, QString* error)
{
    const XmlSchemaValidator validator(schema);
    return validator.check(document, error);
}
