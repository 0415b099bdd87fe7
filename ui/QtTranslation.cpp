/*
 * Keeps at most one Qt base catalogue installed, remembered across calls; use loads a new one from
 * folder(), which is Qt's translations path unless setFolder chose another, and only then removes
 * and deletes the old one.
 */
#include "ui/QtTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

namespace {

// Guarded: the parent (the application object) may take the catalogue with
// it first.
QPointer<QTranslator>& inUse()
{
    static QPointer<QTranslator> translator;
    return translator;
}

QString& chosenFolder()
{
    static QString folder;
    return folder;
}

} // namespace

// The old catalogue goes in every case, including "en" or a failed load, which leave none and
// return false: use("de") then use("en") drops German.
bool QtTranslation::use(const QString& code, QObject* parent)
{
    QTranslator* next = nullptr;
    if (code != QLatin1String("en")) {
        next = new QTranslator(parent);
        if (next->load(QStringLiteral("qtbase_") + code, folder())) {
            QCoreApplication::installTranslator(next);
        } else {
            delete next;
            next = nullptr;
        }
    }
    if (QTranslator* previous = inUse()) {
        QCoreApplication::removeTranslator(previous);
        delete previous;
    }
    inUse() = next;
    return next != nullptr;
}

QTranslator* QtTranslation::current()
{
    return inUse();
}

QString QtTranslation::folder()
{
    return chosenFolder().isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : chosenFolder();
}

void QtTranslation::setFolder(const QString& folder)
{
    chosenFolder() = folder;
}
