// Holds the single-instance guard of the folder given as argument until its
// standard input ends, like a running client would. Prints "held" or
// "refused" once it knows.
#include "platform/SingleInstanceGuard.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    SingleInstanceGuard guard(QStringLiteral("Brivantel_app"), QString::fromLocal8Bit(argv[1]));
    const bool held = guard.tryAcquire();
    std::puts(held ? "held" : "refused");
    std::fflush(stdout);
    if (!held)
        return 1;
    while (std::getchar() != EOF) {
    }
    return 0;
}
