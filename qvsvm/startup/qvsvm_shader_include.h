#pragma once
// Shared GLSL pieces: GLSL ES 1.00 has no include, so the start-up expands a source line
// `#include "name"` into the named file's text before compiling. The lens programs take their
// one camera-model function from "lens.glsl" this way.
#include <functional>
#include <string>

// Reads an included file by the name its directive gives; false when it cannot.
using ShaderIncludeReader = std::function<bool(const std::string& name, std::string* text)>;

// Included files may include in turn, this many levels deep; deeper is taken as a cycle.
constexpr int kMaxShaderIncludeDepth = 4;

// source with every `#include "name"` line replaced by read(name)'s text, expanded in turn.
// False when a file cannot be read, the nesting goes deeper than kMaxShaderIncludeDepth or a
// directive names no file in quotes; *failed (optional) then holds the name or the directive.
bool ExpandShaderIncludes(const std::string& source, const ShaderIncludeReader& read, std::string* out,
                          std::string* failed);
