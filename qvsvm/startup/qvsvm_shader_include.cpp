/*
 * Replaces include lines in shader text by the text that the caller's reader supplies. The source
 * is walked line by line; each included text goes through the same walk one level deeper, and all
 * levels append to one output. The first failure stops every level.
 */
#include "startup/qvsvm_shader_include.h"

namespace {

constexpr const char kDirective[] = "#include";

// The name of an include line (`#include "name"`, blanks allowed before, between and after),
// in *name; false for any other line. A directive without a quoted name sets *malformed.
bool include_name(const std::string& line, std::string* name, bool* malformed) {
  size_t i = line.find_first_not_of(" \t");
  if (i == std::string::npos || line.compare(i, sizeof kDirective - 1, kDirective) != 0) return false;
  i = line.find_first_not_of(" \t", i + sizeof kDirective - 1);
  const size_t close = i == std::string::npos ? i : line.find('"', i + 1);
  // For `#include "lens.glsl"`, i = 9 and close = 19, so the name is the 9 characters from 10.
  const bool quoted = i != std::string::npos && line[i] == '"' && close != std::string::npos &&
                      close > i + 1 && line.find_first_not_of(" \t\r\n", close + 1) == std::string::npos;
  *malformed = !quoted;
  if (quoted) *name = line.substr(i + 1, close - i - 1);
  return true;
}

bool expand(const std::string& source, const ShaderIncludeReader& read, int depth, std::string* out,
            std::string* failed) {
  size_t start = 0;
  while (start < source.size()) {
    size_t end = source.find('\n', start);
    end = end == std::string::npos ? source.size() : end + 1;
    const std::string line = source.substr(start, end - start);
    start = end;
    std::string name;
    bool malformed = false;
    if (!include_name(line, &name, &malformed)) {
      *out += line;
      continue;
    }
    std::string text;
    // The top source has depth 0, so a directive in a text at depth 4 is refused before its file
    // is read.
    if (malformed || depth >= kMaxShaderIncludeDepth || !read(name, &text) ||
        !expand(text, read, depth + 1, out, failed)) {
      // The innermost level fills this first; outer levels find it set and keep it.
      if (failed && failed->empty()) *failed = malformed ? line : name;
      return false;
    }
    // The directive's line end was dropped with it, so a text without a final newline would run
    // into the next line.
    if (!out->empty() && out->back() != '\n') *out += '\n';
  }
  return true;
}

}  // namespace

bool ExpandShaderIncludes(const std::string& source, const ShaderIncludeReader& read, std::string* out,
                          std::string* failed) {
  if (failed) failed->clear();
  out->clear();
  return expand(source, read, 0, out, failed);
}
