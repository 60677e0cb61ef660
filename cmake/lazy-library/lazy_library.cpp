// Late binding of the stubs make_lazy_stubs.py writes: the first call of any stub opens the library once, looks
// every stubbed function up and fills the slots the stubs jump through; other callers meanwhile wait.
//
// The library is loaded on first use rather than ahead of it on a thread of its own: while the dynamic linker
// binds the library's symbols it holds the lock that every new thread takes for its thread-local storage, so a
// load running beside the window's construction held up each thread the window started (measured: the first
// picture came 100 to 300 ms later than with the load on first use).
#include <dlfcn.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <mutex>

extern "C" {
extern void* lazy_library_slots[];
extern const char* const lazy_library_names[];
extern const size_t lazy_library_count;
__attribute__((visibility("hidden"))) void* lazy_library_resolve(size_t index);
}

namespace {

std::once_flag gLoaded;

// The library was an ordinary dependency before: a program that cannot load it could not have started at all,
// and a stub has no way to report a failure to its caller, so a missing library or function ends the program.
void load() {
    void* handle = dlopen(LAZY_LIBRARY_SONAME, RTLD_LAZY | RTLD_GLOBAL);
    if (!handle) {
        std::fprintf(stderr, "%s could not be loaded: %s\n", LAZY_LIBRARY_SONAME, dlerror());
        std::abort();
    }
    for (size_t i = 0; i < lazy_library_count; ++i) {
        void* address = dlsym(handle, lazy_library_names[i]);
        if (!address) {
            std::fprintf(stderr, "%s has no %s\n", LAZY_LIBRARY_SONAME, lazy_library_names[i]);
            std::abort();
        }
        __atomic_store_n(&lazy_library_slots[i], address, __ATOMIC_RELEASE);
    }
}

}  // namespace

extern "C" void* lazy_library_resolve(size_t index) {
    std::call_once(gLoaded, load);
    return lazy_library_slots[index];
}
