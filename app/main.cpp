/*
 * Hands the command line to TarveloMain, whose result becomes the exit code.
 */
#include "startup.h"

int main(int argc, char** argv) {
    return tarvelo::TarveloMain(argc, argv);
}
