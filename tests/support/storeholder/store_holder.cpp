// Another program using the store file: opens the file given as its only
// argument and runs each line of its input, answering every line with one
// line "ok" or "error <code>" (rows of a query come first, as "row <columns
// joined by |>"), flushed at once. Besides SQL it knows:
//   sleep <ms>     waits that long (the lines after it wait too)
//   timeout <ms>   how long its own statements wait for a lock (0 at start)
// It ends at the end of its input, closing the file as a program does.

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

namespace {

int printRow(void*, int columns, char** values, char**)
{
    std::string line = "row ";
    for (int i = 0; i < columns; ++i) {
        if (i > 0)
            line += '|';
        line += values[i] ? values[i] : "<null>";
    }
    std::cout << line << '\n';
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: brivantel_store_holder FILE\n";
        return 2;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        std::cout << "error " << sqlite3_errcode(db) << std::endl;
        return 1;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.rfind("sleep ", 0) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(line.c_str() + 6)));
            std::cout << "ok" << std::endl;
            continue;
        }
        if (line.rfind("timeout ", 0) == 0) {
            sqlite3_busy_timeout(db, std::atoi(line.c_str() + 8));
            std::cout << "ok" << std::endl;
            continue;
        }
        const int rc = sqlite3_exec(db, line.c_str(), &printRow, nullptr, nullptr);
        if (rc == SQLITE_OK)
            std::cout << "ok" << std::endl;
        else
            std::cout << "error " << sqlite3_extended_errcode(db) << std::endl;
    }
    sqlite3_close(db);
    return 0;
}
