// The simulator's phone book: what happens when a number is dialled.
#pragma once

#include <string>
#include <string_view>
#include <vector>

enum class Outcome { Connect, Busy, NoCarrier, NoDialtone, NoAnswer, Voice, Silent };
enum class Bridge { None, Echo, Exec, Tcp, Login };

struct BookEntry {
    std::string number;            // normalised: no blanks, dashes or brackets
    Outcome outcome = Outcome::NoCarrier;
    long speed = 0;                // 0: the connect line carries no speed
    bool noeol = false;            // connect line without its line end
    int delay_ms = 0;              // time before the answer
    int greet_ms = 0;              // time after the connect line before the login prompt
    Bridge bridge = Bridge::None;
    std::string exec;              // shell command, run under its own pty
    std::string host = "127.0.0.1";
    int port = 0;
    std::string user, pass;        // login prompt credentials
};

struct Book {
    std::vector<BookEntry> entries;
    BookEntry fallback;            // numbers not listed
};

// Reads a phone book file; on error fills err with "file:line: message".
bool load_book(const char *path, Book &book, std::string &err);
// Parses one entry line (without the number); used for the book and for tests.
bool parse_entry(std::string_view rest, BookEntry &e, std::string &err);
std::string normalise_number(std::string_view s);
const BookEntry &lookup(const Book &book, std::string_view number);
const char *outcome_text(Outcome o);
