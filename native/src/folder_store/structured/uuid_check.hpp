#pragma once
// The CHECK of an identifier column, shared by the bundle schema and the profile database's schema.
// Identifier columns hold canonical UUID text: 36 characters, "-" at 9, 14, 19 and 24, and 32 lower-case
// hexadecimal digits once the hyphens are gone.
#define KORVEL_UUID_CHECK(col)                                                                                    \
    "length(" col ") = 36 AND substr(" col ", 9, 1) = '-' AND substr(" col ", 14, 1) = '-' AND substr(" col       \
    ", 19, 1) = '-' AND substr(" col ", 24, 1) = '-' AND length(replace(" col ", '-', '')) = 32 AND replace(" col \
    ", '-', '') NOT GLOB '*[^0-9a-f]*'"
