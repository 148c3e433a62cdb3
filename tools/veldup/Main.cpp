// veldup: the wizard's search and upgrade from a terminal, many devices at once.

#include "Veldup.h"

int main(int argc, char** argv)
{
    return RunVeldup(argc, argv);
}
