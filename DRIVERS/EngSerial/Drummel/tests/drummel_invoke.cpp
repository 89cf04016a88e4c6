// An outside caller of Drummel's exported entry: it loads the shared library
// by name, as a program that knows nothing of the suite would, and calls the
// entry once for each command word given, printing each result.
#include <dlfcn.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: drummel_invoke LIBRARY [COMMAND...]\n");
        return 2;
    }
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    using Entry = int (*)(char*);
    Entry entry = reinterpret_cast<Entry>(dlsym(lib, "_ZN12HastumEngine19InvokeEngineCommandEPc"));
    if (!entry) {
        fprintf(stderr, "no entry: %s\n", dlerror());
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        int result = entry(argv[i]);
        fflush(stdout);
        printf("result %d\n", result);
        fflush(stdout);
    }
    return 0;
}
