// Quorbin's program entry: the platform's start-up builds the wide argument
// vector and wmain does the rest.
#include "menus.h"
#include "platform/entry.h"

int main(int argc, char** argv) {
    return ::plat::RunProgram(argc, argv, wmain);
}
