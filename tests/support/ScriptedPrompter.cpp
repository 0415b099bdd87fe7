/*
 * Stands in for the prompter with a queue of scripted answers and a log of calls, and installs
 * itself when constructed. Each prompting method takes the front answer only when its stored type
 * matches. It then records a Call, marked unscripted when nothing matched, and returns the answer
 * or a fallback. critical() and information() take no answer. clear() empties both the log and the
 * queue but keeps the strict flag and onCall.
 */
#include "tests/support/ScriptedPrompter.h"

#include <QtGlobal>

namespace {
// Names a kind for the strict warning; "?" covers a value outside the enum.
const char* kindName(ScriptedPrompter::Kind kind)
{
    switch (kind) {
    case ScriptedPrompter::Question: return "question";
    case ScriptedPrompter::Choice: return "choice";
    case ScriptedPrompter::Critical: return "critical";
    case ScriptedPrompter::Information: return "information";
    case ScriptedPrompter::SaveFileName: return "saveFileName";
    case ScriptedPrompter::OpenFileNames: return "openFileNames";
    case ScriptedPrompter::ExistingDirectory: return "existingDirectory";
    }
    return "?";
}
}

ScriptedPrompter::ScriptedPrompter()
{
    Prompter::setInstance(this);
}

ScriptedPrompter::~ScriptedPrompter()
{
    // Uninstalls only while still installed, so a prompter installed after this one stays in
    // place.
    if (Prompter::instance() == this)
        Prompter::setInstance(nullptr);
}

void ScriptedPrompter::answer(QMessageBox::StandardButton button)
{
    m_answers.append(QVariant::fromValue(button));
}

void ScriptedPrompter::answer(int choiceIndex)
{
    // The stored type is what takeAnswer() compares: an int serves only choice().
    m_answers.append(QVariant::fromValue(choiceIndex));
}

void ScriptedPrompter::answer(const QStringList& fileNames)
{
    m_answers.append(QVariant::fromValue(fileNames));
}

void ScriptedPrompter::answer(const QString& fileName)
{
    // A QString serves saveFileName() and existingDirectory() alike, whichever of them is called
    // first.
    m_answers.append(QVariant::fromValue(fileName));
}

void ScriptedPrompter::setStrict(bool strict)
{
    m_strict = strict;
}

const QList<ScriptedPrompter::Call>& ScriptedPrompter::calls() const
{
    return m_calls;
}

QList<ScriptedPrompter::Call> ScriptedPrompter::calls(Kind kind) const
{
    QList<Call> result;
    for (const Call& call : m_calls) {
        if (call.kind == kind)
            result.append(call);
    }
    return result;
}

QStringList ScriptedPrompter::titles() const
{
    QStringList result;
    for (const Call& call : m_calls)
        result.append(call.title);
    return result;
}

bool ScriptedPrompter::hadUnscripted() const
{
    for (const Call& call : m_calls) {
        if (call.unscripted)
            return true;
    }
    return false;
}

int ScriptedPrompter::pendingAnswers() const
{
    return m_answers.size();
}

void ScriptedPrompter::clear()
{
    m_calls.clear();
    m_answers.clear();
}

// Looks only at the front of the queue, so an answer of another type stays queued and blocks the
// ones behind it. If answer(1) is queued and question() comes first, question() gets its default
// button and the 1 waits for the next choice().
QVariant ScriptedPrompter::takeAnswer(int metaTypeId, bool* ok)
{
    *ok = !m_answers.isEmpty() && m_answers.first().metaType().id() == metaTypeId;
    return *ok ? m_answers.takeFirst() : QVariant();
}

void ScriptedPrompter::record(Call call)
{
    // Without strict mode unscripted calls are recorded silently; hadUnscripted() still finds
    // them.
    if (call.unscripted && m_strict) {
        qWarning("ScriptedPrompter: unscripted %s \"%s\": \"%s\"", kindName(call.kind), qPrintable(call.title),
                 qPrintable(call.text));
    }
    m_calls.append(call);
    // The answer is already taken and the call appended when onCall runs, so answers it queues
    // serve the next call.
    if (onCall)
        onCall(m_calls.last());
}

QMessageBox::StandardButton ScriptedPrompter::question(QWidget* parent, const QString& title, const QString& text,
                                                       QMessageBox::StandardButtons buttons,
                                                       QMessageBox::StandardButton defaultButton)
{
    // The offered buttons are not checked: a queued button is returned even when it is not among
    // them.
    Q_UNUSED(buttons);
    bool ok = false;
    const QVariant answer = takeAnswer(QMetaType::fromType<QMessageBox::StandardButton>().id(), &ok);
    record(Call{Question, title, text, {}, parent, !ok});
    return ok ? answer.value<QMessageBox::StandardButton>() : defaultButton;
}

int ScriptedPrompter::choice(QWidget* parent, const QString& title, const QString& text, const QStringList& buttons,
                             int defaultIndex, int escapeIndex)
{
    // The fallback is escapeIndex, never defaultIndex.
    Q_UNUSED(defaultIndex);
    bool ok = false;
    const QVariant answer = takeAnswer(QMetaType::Int, &ok);
    record(Call{Choice, title, text, buttons, parent, !ok});
    return ok ? answer.toInt() : escapeIndex;
}

void ScriptedPrompter::critical(QWidget* parent, const QString& title, const QString& text)
{
    // Always recorded as scripted, so these calls never make hadUnscripted() true.
    record(Call{Critical, title, text, {}, parent, false});
}

void ScriptedPrompter::information(QWidget* parent, const QString& title, const QString& text)
{
    record(Call{Information, title, text, {}, parent, false});
}

QString ScriptedPrompter::saveFileName(QWidget* parent, const QString& caption, const QString& path)
{
    bool ok = false;
    const QVariant answer = takeAnswer(QMetaType::QString, &ok);
    record(Call{SaveFileName, caption, path, {}, parent, !ok});
    return ok ? answer.toString() : QString();
}

QStringList ScriptedPrompter::openFileNames(QWidget* parent, const QString& caption, const QString& folder,
                                           const QString& filter)
{
    bool ok = false;
    const QVariant answer = takeAnswer(QMetaType::QStringList, &ok);
    // Folder and filter share the text field, separated by a newline.
    record(Call{OpenFileNames, caption, folder + QLatin1Char('\n') + filter, {}, parent, !ok});
    return ok ? answer.toStringList() : QStringList();
}

QString ScriptedPrompter::existingDirectory(QWidget* parent, const QString& caption, const QString& folder)
{
    bool ok = false;
    const QVariant answer = takeAnswer(QMetaType::QString, &ok);
    record(Call{ExistingDirectory, caption, folder, {}, parent, !ok});
    return ok ? answer.toString() : QString();
}
