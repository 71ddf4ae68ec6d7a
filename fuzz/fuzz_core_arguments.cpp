// The calibration core's command line from arbitrary bytes: NUL bytes split the input into the
// argument vector (argv[0], the base directory, first). Whatever parses must come from the
// arguments: the configuration path is one plain argument (no single leading '-'), each action
// stands for an option argument of its own, and a framebuffer number only follows "-fb".
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/qvsvm_main.h"

namespace {

bool is_plain(const std::string& a) { return a.empty() || a[0] != '-' || (a.size() > 1 && a[1] == '-'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      args.emplace_back();
    else
      args.back() += (char)data[i];
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int32_t argc = (int32_t)args.size();
  ParsedArguments parsed = ParseArguments(argc, argv.data());

  size_t options = 0;
  bool config_found = false, fb_found = false;
  for (int32_t i = 1; i < argc; ++i) {
    if (!args[i].empty() && !is_plain(args[i])) ++options;
    if (parsed.has_config_path && args[i] == parsed.config_path && is_plain(args[i])) config_found = true;
    if (args[i] == "-fb" && i + 1 < argc) fb_found = true;
  }
  if (parsed.actions.size() > options) abort();
  if (parsed.has_config_path && (!config_found || parsed.config_path.empty())) abort();
  if (parsed.has_framebuffer != fb_found) abort();
  for (const ArgumentAction& a : parsed.actions)
    if (a.kind != ArgumentAction::kUiStyle && a.kind != ArgumentAction::kRebuild) abort();
  return 0;
}
