#include "api/XmlSchemaValidator.h"

#include <QStringDecoder>

#include <libxml/parser.h>
#include <libxml/xmlversion.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlschemas.h>

#include <climits>
#include <cstring>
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
struct ParserFree { void operator()(xmlParserCtxtPtr p) const { xmlFreeParserCtxt(p); } };

bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A forward reader of the XML declaration's few tokens.
class DeclarationReader
{
public:
    DeclarationReader(const char* begin, const char* end) : p(begin), end(end) {}

    bool skipSpaces()
    {
        const char* start = p;
        while (p < end && isSpace(*p))
            ++p;
        return p != start;
    }
    bool take(const char* literal)
    {
        const size_t n = qstrlen(literal);
        if (size_t(end - p) < n || memcmp(p, literal, n) != 0)
            return false;
        p += n;
        return true;
    }
    bool peek(const char* literal) const
    {
        const size_t n = qstrlen(literal);
        return size_t(end - p) >= n && memcmp(p, literal, n) == 0;
    }
    // Eq and a quoted value: S? '=' S? ('"' value '"' | "'" value "'").
    bool takeValue(QByteArray* value)
    {
        skipSpaces();
        if (!take("="))
            return false;
        skipSpaces();
        if (p == end || (*p != '"' && *p != '\''))
            return false;
        const char quote = *p++;
        const char* start = p;
        while (p < end && *p != quote && *p != '<' && *p != '>')
            ++p;
        if (p == end || *p != quote)
            return false;
        *value = QByteArray(start, p - start);
        ++p;
        return true;
    }

private:
    const char* p;
    const char* end;
};

// Finds what libxml2 is to read the document as, before it reads a byte:
// XML 1.0 in UTF-8, or in US-ASCII or ISO-8859-1 when so declared (both read
// every byte as the character of that number, as UTF-8 does for ASCII).
// `body` is moved past a UTF-8 byte order mark. Returns false (with the
// reason) for anything else: another version, another encoding, a document
// whose first bytes make libxml2 guess an encoding of its own (UTF-16,
// UCS-4, EBCDIC), or one that holds a NUL byte, which no UTF-8 or Latin-1
// XML document can hold.
bool findEncoding(const char*& body, const char* end, const char** encoding, QString* reason)
{
    bool byteOrderMark = false;
    if (end - body >= 3 && memcmp(body, "\xEF\xBB\xBF", 3) == 0) {
        body += 3;
        byteOrderMark = true;
    }
    if (memchr(body, 0, size_t(end - body))) {
        *reason = QStringLiteral("document holds a NUL byte");
        return false;
    }
    if (body == end || (*body != '<' && !isSpace(*body))) {
        *reason = QStringLiteral("document starts with neither markup nor white space");
        return false;
    }
    *encoding = "UTF-8";
    if (end - body < 6 || memcmp(body, "<?xml", 5) != 0 || !isSpace(body[5]))
        return true; // no declaration: UTF-8

    // XMLDecl ::= '<?xml' VersionInfo EncodingDecl? SDDecl? S? '?>'
    DeclarationReader reader(body + 5, end);
    QByteArray version;
    if (!reader.skipSpaces() || !reader.take("version") || !reader.takeValue(&version)) {
        *reason = QStringLiteral("XML declaration without a readable version");
        return false;
    }
    if (version != "1.0") {
        *reason = QStringLiteral("XML version %1 refused").arg(QString::fromLatin1(version));
        return false;
    }
    bool spaced = reader.skipSpaces();
    if (spaced && reader.peek("encoding")) {
        QByteArray name;
        reader.take("encoding");
        if (!reader.takeValue(&name)) {
            *reason = QStringLiteral("XML declaration without a readable encoding");
            return false;
        }
        if (name.compare("UTF-8", Qt::CaseInsensitive) == 0) {
            *encoding = "UTF-8";
        } else if (!byteOrderMark && name.compare("US-ASCII", Qt::CaseInsensitive) == 0) {
            *encoding = "US-ASCII";
        } else if (!byteOrderMark && name.compare("ISO-8859-1", Qt::CaseInsensitive) == 0) {
            *encoding = "ISO-8859-1";
        } else {
            *reason = QStringLiteral("encoding %1 refused").arg(QString::fromLatin1(name));
            return false;
        }
        spaced = reader.skipSpaces();
    }
    if (spaced && reader.peek("standalone")) {
        QByteArray standalone;
        reader.take("standalone");
        if (!reader.takeValue(&standalone) || (standalone != "yes" && standalone != "no")) {
            *reason = QStringLiteral("XML declaration with an unreadable standalone value");
            return false;
        }
        reader.skipSpaces();
    }
    if (!reader.take("?>")) {
        *reason = QStringLiteral("XML declaration not closed where expected");
        return false;
    }
    return true;
}

// One pass over the markup, without parsing it: refuses a DOCTYPE (or any
// other declaration but a comment or CDATA section), an element with more
// than MaxAttributesPerElement attributes, and more than
// MaxNamespaceDeclarations namespace declarations in the document. An
// attribute is counted at its "=" outside quotes; a start tag ends at ">"
// outside quotes or at the next "<", which no start tag can hold, so where a
// broken tag makes this count drift from libxml2's, libxml2 has already given
// up that tag. Works on the bytes of any encoding findEncoding() lets through.
bool markupWithinLimits(const char* p, const char* end, QString* reason)
{
    const auto find = [end](const char* from, const char* what) -> const char* {
        const size_t n = qstrlen(what);
        for (const char* at = from; size_t(end - at) >= n; ++at) {
            at = static_cast<const char*>(memchr(at, what[0], size_t(end - at) - n + 1));
            if (!at)
                return nullptr;
            if (memcmp(at, what, n) == 0)
                return at + n;
        }
        return nullptr;
    };
    int namespaces = 0;
    while (p < end) {
        p = static_cast<const char*>(memchr(p, '<', size_t(end - p)));
        if (!p)
            return true;
        ++p;
        if (p == end)
            return true;
        if (*p == '!') {
            const char* skipTo = nullptr;
            if (end - p >= 3 && memcmp(p, "!--", 3) == 0)
                skipTo = find(p + 3, "-->");
            else if (end - p >= 8 && memcmp(p, "![CDATA[", 8) == 0)
                skipTo = find(p + 8, "]]>");
            else {
                *reason = QStringLiteral("document has a DOCTYPE or other declaration");
                return false;
            }
            if (!skipTo)
                return true; // unclosed: libxml2 refuses it
            p = skipTo;
            continue;
        }
        if (*p == '?') {
            const char* skipTo = find(p + 1, "?>");
            if (!skipTo)
                return true;
            p = skipTo;
            continue;
        }
        if (*p == '/')
            continue; // an end tag holds no attributes
        // A start tag.
        int attributes = 0;
        char quote = 0;
        const char* tagStart = p;
        for (; p < end; ++p) {
            const char c = *p;
            if (c == '<')
                break; // the next markup; the main loop takes it
            if (quote) {
                if (c == quote)
                    quote = 0;
                continue;
            }
            if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                ++p;
                break;
            } else if (c == '=') {
                if (++attributes > XmlSchemaValidator::MaxAttributesPerElement) {
                    *reason = QStringLiteral("element with more than %1 attributes")
                                  .arg(XmlSchemaValidator::MaxAttributesPerElement);
                    return false;
                }
                // The attribute's name, back from the "=".
                const char* nameEnd = p;
                while (nameEnd > tagStart && isSpace(nameEnd[-1]))
                    --nameEnd;
                const char* nameStart = nameEnd;
                while (nameStart > tagStart && !isSpace(nameStart[-1]) && nameStart[-1] != '"'
                       && nameStart[-1] != '\'' && nameStart[-1] != '=')
                    --nameStart;
                const qsizetype length = nameEnd - nameStart;
                if (length >= 5 && memcmp(nameStart, "xmlns", 5) == 0 && (length == 5 || nameStart[5] == ':')
                    && ++namespaces > XmlSchemaValidator::MaxNamespaceDeclarations) {
                    *reason = QStringLiteral("more than %1 namespace declarations")
                                  .arg(XmlSchemaValidator::MaxNamespaceDeclarations);
                    return false;
                }
            }
        }
    }
    return true;
}

// libxml2 hands every text over in UTF-8. A value is taken exactly as it was
// validated: QString::fromUtf8 (like a decoder without ConvertInitialBom)
// drops a U+FEFF at the start of the text, which is the value's first
// character here, not a byte order mark (the document's own mark was taken
// off before parsing).
QString fromXml(const xmlChar* text)
{
    if (!text)
        return QString();
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(reinterpret_cast<const char*>(text)));
}

// Copies a validated element; a document that passed its schema is only as
// deep as the schema, so the recursion is shallow.
void copyElement(const xmlNode* node, XmlElement* element)
{
    element->name = fromXml(node->name);
    for (const xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
        if (attribute->ns)
            continue;
        xmlChar* value = xmlNodeListGetString(node->doc, attribute->children, 1);
        element->attributes.emplace_back(fromXml(attribute->name), fromXml(value));
        xmlFree(value);
    }
    for (const xmlNode* child = node->children; child; child = child->next) {
        switch (child->type) {
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            element->text += fromXml(child->content);
            break;
        case XML_ELEMENT_NODE:
            element->children.emplace_back();
            copyElement(child, &element->children.back());
            break;
        default:
            break;
        }
    }
}

}

QString XmlElement::attribute(QLatin1String attributeName) const
{
    for (const auto& attribute : attributes) {
        if (attribute.first == attributeName)
            return attribute.second;
    }
    return QString();
}

const XmlElement* XmlElement::child(QLatin1String childName) const
{
    for (const XmlElement& element : children) {
        if (element.name == childName)
            return &element;
    }
    return nullptr;
}

QString XmlElement::childText(QLatin1String childName) const
{
    const XmlElement* element = child(childName);
    return element ? element->text : QString();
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

bool XmlSchemaValidator::validate(const QByteArray& schema, const QByteArray& document, QString* error,
                                  XmlElement* root)
{
    if (root)
        *root = XmlElement();
    if (schema.isEmpty())
        return fail(error, QStringLiteral("empty schema"));
    const XmlSchemaValidator validator(schema);
    return validator.check(document, error, root);
}

bool XmlSchemaValidator::check(const QByteArray& document, QString* error, XmlElement* root) const
{
    if (root)
        *root = XmlElement();
    if (!compiled)
        return fail(error, compileError);
    if (document.isEmpty())
        return fail(error, QStringLiteral("empty document"));
    if (document.size() > INT_MAX)
        return fail(error, QStringLiteral("document too large"));

    const char* body = document.constData();
    const char* const end = body + document.size();
    const char* encoding = nullptr;
    QString reason;
    if (!findEncoding(body, end, &encoding, &reason) || !markupWithinLimits(body, end, &reason))
        return fail(error, reason);

    Messages messages;
    // Silence errors of this thread's parser contexts that have no handler of their own.
    const ThreadErrorsTo threadErrors(&messages);

    std::unique_ptr<xmlParserCtxt, ParserFree> context(xmlNewParserCtxt());
    if (!context)
        return fail(error, QStringLiteral("parser could not be created"));
    // Comments and processing instructions carry nothing of a reply and stay
    // out of the tree, and CDATA sections become text: text in many pieces
    // joins into one node as it is parsed, where the schema check would
    // otherwise join the pieces again and again.
    context->sax->comment = nullptr;
    context->sax->processingInstruction = nullptr;
    // The encoding found above is the only one: the declaration's own name
    // is not taken again.
    const int options =
        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC | XML_PARSE_NOCDATA;
    std::unique_ptr<xmlDoc, DocFree> doc(
        xmlCtxtReadMemory(context.get(), body, static_cast<int>(end - body), nullptr, encoding, options));
    if (!doc || !context->wellFormed)
        return fail(error, QStringLiteral("not well-formed: ") + messages.first);
    // A colon in a processing instruction's name, an undeclared prefix and
    // the like: well-formed XML, but not the namespace-aware XML of a reply.
    if (!context->nsWellFormed)
        return fail(error, QStringLiteral("namespaces not well-formed: ") + messages.first);
    if (!doc->version || qstrcmp(reinterpret_cast<const char*>(doc->version), "1.0") != 0)
        return fail(error, QStringLiteral("not XML 1.0"));
    if (doc->intSubset || doc->extSubset)
        return fail(error, QStringLiteral("document has a DOCTYPE"));

    std::unique_ptr<xmlSchemaValidCtxt, ValidFree> validator(xmlSchemaNewValidCtxt(compiled->schema.get()));
    if (!validator)
        return fail(error, QStringLiteral("validator could not be created"));
    xmlSchemaSetValidStructuredErrors(validator.get(), collectStructured, &messages);
    const int result = xmlSchemaValidateDoc(validator.get(), doc.get());
    if (result != 0)
        return fail(error, messages.first.isEmpty() ? QStringLiteral("not valid") : messages.first);
    if (root) {
        const xmlNode* element = xmlDocGetRootElement(doc.get());
        if (!element)
            return fail(error, QStringLiteral("no root element"));
        copyElement(element, root);
    }
    return true;
}
