// The entry on POSIX: the arguments are bytes, passed on as they are.
#include "entry.hpp"

int main(int argc, char *argv[])
{
    return program_main(argc, argv);
}
