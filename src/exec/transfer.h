// File transfers: a program of the protocol table (pname1..12, pprog1..12)
// run on the serial line, uploads from the upload directory and downloads
// into the download directory.
#pragma once

// The entry (0..11) the letter A..L names when it is in use and receives
// (direction D); -1 otherwise.
int protocol_download_entry(char letter);

// Offers the entries in use for the direction ('U' send, 'D' receive), asks
// for a file name when the entry needs one, runs it and shows how it ended.
// Returns 0.
int transfer_run(char dir);

// The host began a ZMODEM send: runs the download entry the letter names.
// Returns 0.
int transfer_autostart(char letter);

// The message for a transfer program's wait status (m_wait's form):
// "Transfer complete", "Transfer failed: status N", or, when it was
// stopped by the user, "Transfer aborted".
const char *transfer_result(int status, bool aborted);
