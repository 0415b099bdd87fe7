#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

class QWidget;

// The one way the program asks the user something or tells of a failure in a
// modal box: questions, critical and information messages and the file and
// folder pickers all go through Prompter::instance(), so that tests can answer
// them from a script and see what was asked. Every text is shown as plain text.
//
// The default instance shows ordinary Qt dialogs. Like those, each call runs a
// nested event loop while its box is open: replies, timers and queued signals
// keep arriving before the call returns.
class Prompter
{
public:
    virtual ~Prompter();

    // A question with standard buttons; returns the button chosen, or the
    // escape button's answer when the box is closed.
    virtual QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                                 QMessageBox::StandardButtons buttons,
                                                 QMessageBox::StandardButton defaultButton);
    // A question with buttons of its own texts ("Rename", "Rewrite", "Cancel"):
    // returns the index of the chosen button, or escapeIndex when the box is closed.
    // The button at escapeIndex is the standard Cancel button (reject role) with
    // the given text; the others accept.
    virtual int choice(QWidget* parent, const QString& title, const QString& text, const QStringList& buttons,
                       int defaultIndex, int escapeIndex);
    virtual void critical(QWidget* parent, const QString& title, const QString& text);
    virtual void information(QWidget* parent, const QString& title, const QString& text);
    // A save-file dialog starting at `path`; empty when cancelled. It does not
    // ask about overwriting an existing file: the caller does.
    virtual QString saveFileName(QWidget* parent, const QString& caption, const QString& path);
    // An open-files dialog starting in `folder` with the given filters;
    // the chosen paths, empty when cancelled.
    virtual QStringList openFileNames(QWidget* parent, const QString& caption, const QString& folder,
                                      const QString& filter);
    // A folder picker (folders only) starting in `folder`; the chosen folder,
    // empty when cancelled.
    virtual QString existingDirectory(QWidget* parent, const QString& caption, const QString& folder);

    // The installed prompter, or the default one that shows Qt dialogs.
    static Prompter* instance();
    // Installs `prompter` (not owned); nullptr restores the default.
    static void setInstance(Prompter* prompter);
};
