#pragma once
// The listing of a folder that the head unit's update search reads as the output of its
// listing command, made here without a shell: a heading line naming the folder, then one name
// per line, each ending "\n", in name order. A name holding a control character is left out,
// so that every listed line is one whole name.
#include <cstdio>

// A stream of the listing's text; null when the folder cannot be read (the listing that does
// not start). Close it with plat_listing_close.
FILE* plat_listing_open(const char* folder);
// The listing's status: 0 once it was read or dropped.
int plat_listing_close(FILE* listing);
