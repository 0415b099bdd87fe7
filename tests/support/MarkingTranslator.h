#pragma once

#include <QByteArray>
#include <QString>
#include <QTranslator>

// A translator for tests of a change of language: every text of one
// translation context comes back with `mark` in front, so that a test sees
// which texts were translated again (and that each was, once).
class MarkingTranslator : public QTranslator
{
public:
    explicit MarkingTranslator(const char* context, const QString& mark = QStringLiteral("TR:"))
        : m_context(context)
        , m_mark(mark)
    {
    }

    bool isEmpty() const override { return false; }

    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override
    {
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        if (m_context != context || !sourceText || !*sourceText)
            return QString();
        return m_mark + QString::fromUtf8(sourceText);
    }

private:
    QByteArray m_context;
    QString m_mark;
};
