/*
 * Opens the store and turns its start state into at most one prompt per try. open() calls
 * DBManager::initialize(), reads startState() and shows an information box, a choice or a critical
 * box through the given Prompter. Only a Busy store whose user picks Retry starts another try, and
 * migrateConfiguration() runs after the loop in every case. printingPrompter() supplies a Prompter
 * that waits on no one: each box becomes a line on standard error, and each choice takes its
 * escape index.
 */
#include "app/StoreStart.h"

#include "api/Prompter.h"
#include "store/DBManager.h"

#include <QDir>
#include <QStringList>

#include <cstdio>

namespace {

class PrintingPrompter : public Prompter
{
public:
    int choice(QWidget*, const QString& title, const QString& text, const QStringList&, int,
               int escapeIndex) override
    {
        // Nobody is asked; the escape index is the answer, which in open() is GoOn, so a busy
        // store is given up and the run goes on without the file.
        print(title, text);
        return escapeIndex;
    }
    void critical(QWidget*, const QString& title, const QString& text) override { print(title, text); }
    void information(QWidget*, const QString& title, const QString& text) override { print(title, text); }

private:
    static void print(const QString& title, const QString& text)
    {
        // Converted to the local 8-bit encoding for the terminal and flushed, so each line is out
        // before the call returns.
        std::fprintf(stderr, "%s: %s\n", title.toLocal8Bit().constData(), text.toLocal8Bit().constData());
        std::fflush(stderr);
    }
};

} // namespace

Prompter& StoreStart::printingPrompter()
{
    // One function-local static shared by every caller; it keeps no state between calls.
    static PrintingPrompter prompter;
    return prompter;
}

void StoreStart::open(DBManager& store, Prompter& prompter)
{
    // Worked out once before the loop and put in every message, with the platform's separators.
    const QString where = QDir::toNativeSeparators(DBManager::filePath());
    // Only Retry on a busy store sets asking back to true; every other state ends the loop after
    // one try.
    for (bool asking = true; asking;) {
        // Runs again on each try, so after Retry the start state is read anew.
        store.initialize();
        asking = false;
        switch (store.startState()) {
        case DBManager::StartState::Ready:
        case DBManager::StartState::Left:
            break;
        case DBManager::StartState::ReadOnly:
            prompter.information(nullptr, tr("Changes not kept"),
                                 tr("config.db cannot be written. The stored lists and settings are shown, but "
                                    "changes made now cannot be kept in config.db.\n\nconfig.db is here: %1")
                                     .arg(where));
            break;
        case DBManager::StartState::Busy: {
            enum { Retry, GoOn };
            const int chosen = prompter.choice(
                nullptr, tr("config.db in use"),
                tr("config.db is in use by another program, so the stored lists and settings cannot be read "
                   "now.\n\nRetry, or continue without the stored lists and settings? Without them, nothing "
                   "of this session is kept in config.db.\n\nconfig.db is here: %1")
                    .arg(where),
                {tr("Retry"), tr("Continue without them")}, Retry, GoOn);
            // Retry is 0 and GoOn is 1; any answer other than 0 (the printing prompter's 1
            // included) leaves the file alone for the run.
            if (chosen == Retry)
                asking = true;
            else
                store.goOnWithoutFile();
            break;
        }
        case DBManager::StartState::Unusable:
            prompter.critical(nullptr, tr("Error"),
                              tr("config.db cannot be opened. The stored lists and settings are not shown, and "
                                 "changes made now are not kept.\n\nconfig.db is here: %1")
                                  .arg(where));
            break;
        }
    }
    // Reached after every outcome, also when the store goes on without its file or cannot be used.
    store.migrateConfiguration();
}
