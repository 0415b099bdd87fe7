/*
 * Builds the start-up sequence from the arguments and returns its exit code.
 */
#include "app/Startup.h"

int main(int argc, char** argv)
{
    Startup startup(argc, argv);
    return startup.run();
}
