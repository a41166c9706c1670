// The user's dialing directory: the entry record, the in-memory list and the
// binary file ~/.dialdir it is kept in.
#pragma once

// Bits of dialent::flags.
inline constexpr unsigned char DE_ECHO = 0x01;  // local echo on
inline constexpr unsigned char DE_DEL = 0x02;   // Backspace sends DEL (127), else BS (8)
inline constexpr unsigned char DE_TAG = 0x80;   // tagged for dialling; never stored

// One directory entry. Text fields are always zero-terminated.
struct dialent {
    char name[32];
    char number[32];          // sent between dial prefix and suffix
    char script[32];          // login script, empty for none
    char user_name[32];       // handed to the script
    char password[32];        // handed to the script
    signed char term;         // emulation: 1 VT102, 2 MINIX (read back as 1), 3 ANSI
    char speed[8];            // line speed as text, or "Curr" for the current settings
    char parity_letter[2];    // N, E, O, M or S
    signed char dial_string;  // dial prefix/suffix pair 0..2 (shown as 1..3)
    unsigned char flags;      // DE_ECHO, DE_DEL, DE_TAG
    char data_bits[2];        // "5" to "8"
    dialent *next;
};

extern dialent *dial_list;    // first entry; the list is never empty once read
extern int dial_count;        // entries in dial_list, at least 1 once read
extern dialent *dial_manual;  // "Manually entered number": not in the list
extern int dial_loaded;       // the file has been read; later reads do nothing
extern int dial_nowrite;      // never write the file back this run

// Reads ~/.dialdir into the list, once per run. Returns 0, or -1 when the
// file was garbled or memory ran out (reported; the list is usable anyway).
// A file that could not be read safely is never written back.
int readdialdir();

// Writes the list to ~/.dialdir unless dial_nowrite is set. The file is
// replaced in one step (a temporary file beside it, renamed over it), readable
// by its owner only; on failure the old file stays as it was, the failure is
// shown and -1 returned. Returns 0 on success and when writing is disabled.
int writedialdir();

// A new entry with the defaults (VT102, "Curr", N, 8, Backspace sends DEL);
// null when memory is exhausted. Free entries with dial_free only.
dialent *dial_new();
void dial_free(dialent *d);

// The n-th entry of the list, from 0; null when n is not below dial_count.
dialent *dial_get(int n);

// Frees the list and dial_manual and forgets that the file was read, so the
// next readdialdir reads it again (tests).
void dial_reset();

// Where the directory's messages go ("Phonelist garbled (?)", ...). Defaults
// to the timed message box; tests point it at a recorder.
extern void (*dialdir_notify)(const char *msg);
