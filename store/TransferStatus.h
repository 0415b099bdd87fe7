#pragma once

// State of one transfer. The numbers are stored in the status columns of the
// download and upload tables and match the rows of the statuses table, so
// they must never be renumbered.
enum TransferStatus {
    CREATING = 0, // the download's file information is being fetched
    RUNNING,      // the transfer runs
    READY,        // queued, waiting for a free slot (downloads also for credit)
    PAUSED,       // a paused download; it goes on from the bytes on disk
    STOPPED,      // stopped
    FINISHED,     // completed
    ERROR         // failed; the record's errorText says why
};
