#pragma once
// The first build's start-up additions: the second base directory (the platform's application
// data folder), joined as JoinBasePath joins the first, and the program-binary cache under it.
#include <string>

class TQVSVM;

// An empty or missing path gives null; an anchored one ('.', '/', '\' first or ':' second)
// comes back unchanged; otherwise the directory, one separator and the path. The input text
// (rcm) is released.
char* JoinSecondBasePath(TQVSVM* core, char* path);
std::string ProgramCachePath(TQVSVM* core);
