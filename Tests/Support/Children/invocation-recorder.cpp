// Prints how it was started, for tests of what a program receives:
//   one line "argv<TAB>ARG" per argument after the program name, then one line "env<TAB>NAME=VALUE" per
//   environment entry, and exits 0.
#include <cstdio>

extern char** environ;

int main(int argc, char** argv) {
    for (int index = 1; index < argc; ++index) {
        std::printf("argv\t%s\n", argv[index]);
    }
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::printf("env\t%s\n", *entry);
    }
    return 0;
}
