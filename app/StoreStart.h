#pragma once

#include <QCoreApplication>

class DBManager;
class Prompter;

// The store's start as the user sees it. A config.db that another program
// holds past the start's bound is asked about once per try: Retry, or go on
// without the stored lists and settings (then the file is left alone for the
// run). A config.db the client cannot write is read, and the user told once
// that changes cannot be kept in it and where it is; one that cannot be used
// at all is told once too. Never a run that silently stores nothing.
class StoreStart
{
    Q_DECLARE_TR_FUNCTIONS(StoreStart)

public:
    // Opens `store` (its start and the key renames), asking through
    // `prompter`.
    static void open(DBManager& store, Prompter& prompter);
    // A prompter for a start without anyone at the screen: it writes each
    // box's title and text to standard error, and a choice takes its escape
    // button (here: going on without the file).
    static Prompter& printingPrompter();
};
