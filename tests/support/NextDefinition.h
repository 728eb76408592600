// The definition of a function that comes after the test executable's own, for tests that wrap system or GL calls.
#ifndef TESTS_SUPPORT_NEXTDEFINITION_H
#define TESTS_SUPPORT_NEXTDEFINITION_H

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

// Aborts, naming the wrapper and the function, when there is none: a wrapper
// that cannot forward must not pass for the real call.
template <typename Fn>
Fn nextDefinition(const char* wrapper, const char* name)
{
    void* entry = dlsym(RTLD_NEXT, name);
    if (!entry) {
        std::fprintf(stderr, "%s: no %s below the test executable\n", wrapper, name);
        std::abort();
    }
    return reinterpret_cast<Fn>(entry);
}

#endif
