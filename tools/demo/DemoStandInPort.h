#pragma once

#include "store/TransferInfo.h"

#include <QList>

// The port of the demo's stand-in (scripts/run). The links of a download
// name the stand-in's address, port included, and the client goes on from
// them: a download left unfinished by one run resumes at the next only when
// the stand-in listens on the same port again.
class DemoStandInPort
{
public:
    // The loopback port the unfinished downloads name (their direct links,
    // else the links given): the one most of them name, the first such
    // download's at a tie; 0 when they name none.
    static int named(const QList<TransferInfo>& downloads);

    // named() of the downloads stored in the current folder's config.db;
    // 0 without a store (none is made) or when it cannot be read.
    static int stored();
};
