#pragma once

#include "api/Prompter.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

// A prompter for tests: installs itself for its lifetime, records every call
// and answers from a queue.
//
//   ScriptedPrompter prompter;               // installed until destroyed
//   prompter.answer(QMessageBox::Yes);       // next question() / critical()...
//   prompter.answer(1);                      // next choice(): button index
//   prompter.answer(QStringLiteral("/tmp/x"));// next saveFileName() or existingDirectory()
//   prompter.answer(QStringList{"/tmp/a"});  // next openFileNames()
//   ... code under test ...
//   QCOMPARE(prompter.calls().size(), 1);
//   QCOMPARE(prompter.calls().at(0).kind, ScriptedPrompter::Question);
//
// critical() and information() need no answer (an answer queued for them is
// not consumed). When the queue is empty (or holds an answer of the wrong
// kind) a question gets its default button, a choice its escape index and a
// save dialog or folder picker "" - and the call is marked `unscripted`, so that a test can
// fail on any box it did not expect (QVERIFY(!prompter.hadUnscripted())). With
// setStrict(true) every unscripted call also records a QTest failure message
// via qWarning("ScriptedPrompter: unscripted ...").
class ScriptedPrompter : public Prompter
{
public:
    enum Kind { Question, Choice, Critical, Information, SaveFileName, OpenFileNames, ExistingDirectory };

    struct Call {
        Kind kind;
        QString title;      // caption for SaveFileName
        QString text;       // path for SaveFileName
        QStringList buttons; // Choice only
        QWidget* parent = nullptr;
        bool unscripted = false;
    };

    ScriptedPrompter();
    ~ScriptedPrompter() override;

    void answer(QMessageBox::StandardButton button);
    void answer(int choiceIndex);
    void answer(const QString& fileName);
    void answer(const QStringList& fileNames); // next openFileNames()
    void setStrict(bool strict);

    const QList<Call>& calls() const;
    // The calls of one kind, or their titles / texts, in order.
    QList<Call> calls(Kind kind) const;
    QStringList titles() const;
    bool hadUnscripted() const;
    int pendingAnswers() const;
    void clear(); // forgets calls and queued answers

    // Called after each recorded call, before it returns; lets a test act
    // "while the box is open" (send another request, check state).
    std::function<void(const Call&)> onCall;

    QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton defaultButton) override;
    int choice(QWidget* parent, const QString& title, const QString& text, const QStringList& buttons,
               int defaultIndex, int escapeIndex) override;
    void critical(QWidget* parent, const QString& title, const QString& text) override;
    void information(QWidget* parent, const QString& title, const QString& text) override;
    QString saveFileName(QWidget* parent, const QString& caption, const QString& path) override;
    // Recorded with the caption as title and "folder\nfilter" as text.
    QStringList openFileNames(QWidget* parent, const QString& caption, const QString& folder,
                              const QString& filter) override;
    // Recorded with the caption as title and the start folder as text.
    QString existingDirectory(QWidget* parent, const QString& caption, const QString& folder) override;

private:
    QVariant takeAnswer(int metaTypeId, bool* ok);
    void record(Call call);

    QList<Call> m_calls;
    QList<QVariant> m_answers;
    bool m_strict = false;
};
