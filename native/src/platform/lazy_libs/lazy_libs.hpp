#pragma once
// Libraries that the native half loads on first use instead of at start-up: libvips (with the image
// format libraries it pulls in), libgit2 and libcurl. Mapping them and their ~50 dependencies before
// `main` cost a start about 60 ms, for features that a start showing a folder never reaches.
//
// The callers keep calling the libraries' own functions: each function listed in symbols.inc has a
// small stub in the executable that, once its library is loaded, jumps straight to the real function
// (arguments untouched, so variadic functions pass through as well). The first call of any stub loads
// the whole library once (thread-safe) and binds every stub of it.
//
// A library that cannot be loaded must not reach a stub: each feature asks `load` first and answers
// with its own error text when it fails. A stub reached without its library prints the reason and
// aborts, as a missing library at start-up did before.
#include <string>

namespace korvel::platform::lazy_libs {

enum class Library { Vips, Git2, Curl };

// Loads `library` once (later calls return the first outcome). On failure `why` (when given) is the
// loader's reason, e.g. "libvips.so.42: cannot open shared object file: No such file or directory".
bool load(Library library, std::string* why = nullptr);

// Whether `library` is loaded and bound, without loading it.
bool loaded(Library library);

// The file name the library is loaded by ("libvips.so.42").
const char* file_name(Library library);

}  // namespace korvel::platform::lazy_libs
