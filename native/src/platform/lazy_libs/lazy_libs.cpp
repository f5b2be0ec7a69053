#include "platform/lazy_libs/lazy_libs.hpp"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>

namespace korvel::platform::lazy_libs {

namespace {

constexpr const char* kFileNames[] = {KORVEL_VIPS_FILE, KORVEL_GIT2_FILE, KORVEL_CURL_FILE};

size_t index_of(Library library) { return static_cast<size_t>(library); }

}  // namespace

const char* file_name(Library library) { return kFileNames[index_of(library)]; }

#if KORVEL_LAZY_LIBS

namespace {

struct Symbol {
    Library library;
    const char* name;
};

constexpr Library kLibrary_vips = Library::Vips;
constexpr Library kLibrary_git2 = Library::Git2;
constexpr Library kLibrary_curl = Library::Curl;

// In the order of symbols.inc: the stubs find their slot by that position.
#define KORVEL_LAZY(lib, name) {kLibrary_##lib, #name},
constexpr Symbol kSymbols[] = {
#include "platform/lazy_libs/symbols.inc"
};
#undef KORVEL_LAZY

struct State {
    std::once_flag once;
    std::atomic<bool> ok{false};
    std::string why;  // written once, inside the once
};
State g_states[std::size(kFileNames)];

}  // namespace

}  // namespace korvel::platform::lazy_libs

// The stubs jump through these; zero until the library is bound.
extern "C"
    __attribute__((visibility("hidden"))) void* korvel_lazy_slots[std::size(korvel::platform::lazy_libs::kSymbols)];
void* korvel_lazy_slots[std::size(korvel::platform::lazy_libs::kSymbols)] = {};

namespace korvel::platform::lazy_libs {

bool load(Library library, std::string* why) {
    State& state = g_states[index_of(library)];
    std::call_once(state.once, [&] {
        const char* file = file_name(library);
        void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* e = dlerror();
            state.why = e ? e : std::string(file) + ": could not be loaded";
            return;
        }
        void* found[std::size(kSymbols)] = {};
        for (size_t i = 0; i < std::size(kSymbols); ++i) {
            if (kSymbols[i].library != library) continue;
            found[i] = dlsym(handle, kSymbols[i].name);
            if (!found[i]) {
                state.why = std::string(file) + ": has no function " + kSymbols[i].name;
                return;
            }
        }
        for (size_t i = 0; i < std::size(kSymbols); ++i)
            if (found[i]) __atomic_store_n(&korvel_lazy_slots[i], found[i], __ATOMIC_RELEASE);
        state.ok.store(true, std::memory_order_release);
    });
    const bool ok = state.ok.load(std::memory_order_acquire);
    if (!ok && why) *why = state.why;
    return ok;
}

bool loaded(Library library) { return g_states[index_of(library)].ok.load(std::memory_order_acquire); }

}  // namespace korvel::platform::lazy_libs

// Called by a stub whose slot is still empty, with the stub's position; returns the function to jump
// to. Every feature loads its library (and handles a failure) before its first call, so the failure
// branch is only reached by a call that skipped that step.
extern "C" __attribute__((visibility("hidden"))) void* korvel_lazy_resolve(unsigned index) noexcept {
    using namespace korvel::platform::lazy_libs;
    const Symbol& symbol = kSymbols[index];
    std::string why;
    if (!load(symbol.library, &why)) {
        std::fprintf(stderr, "korvel: %s is needed for %s but could not be loaded: %s\n", file_name(symbol.library),
                     symbol.name, why.c_str());
        std::abort();
    }
    return __atomic_load_n(&korvel_lazy_slots[index], __ATOMIC_ACQUIRE);
}

#else  // the libraries are linked into the executable

bool load(Library, std::string*) { return true; }
bool loaded(Library) { return true; }

}  // namespace korvel::platform::lazy_libs

#endif
