// The tool's console log handler: the column widths a console's width gives, golden rows per
// level (standard output a file, so no console: 80 columns), continuation rows aligned with the
// first, and the width of a pseudo-terminal measured.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "test_dir.h"
#include "vrel_console_log.h"

namespace {

void log_to_handler(char level, const char* file, const char* function, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  console_log_handler(level, file, function, line, format, args);
  va_end(args);
}

// What the handler printed for one line, standard output a file while it runs.
std::string Captured(char level, const char* file, const char* function, int line, const char* text) {
  const std::string path = qvx_test::test_path("stdout.txt");
  fflush(stdout);
  const int saved = dup(1);
  FILE* f = fopen(path.c_str(), "wb");
  dup2(fileno(f), 1);
  console_log_reset();
  log_to_handler(level, file, function, line, "%s", text);
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  fclose(f);
  std::ifstream in(path, std::ios::binary);
  std::string out((std::istreambuf_iterator<char>(in)), {});
  // the seconds since start are the one field that moves
  return std::regex_replace(out, std::regex("[ 0-9]{5}\\.[0-9]{3}"), "SSSSS.MMM",
                            std::regex_constants::format_first_only);
}

std::string Plain(const std::string& s) { return std::regex_replace(s, std::regex("\33\\[[0-9]*m"), ""); }

std::vector<std::string> Rows(const std::string& s) {
  std::vector<std::string> rows;
  size_t at = 0;
  for (size_t nl; (nl = s.find('\n', at)) != std::string::npos; at = nl + 1) {
    std::string row = s.substr(at, nl - at);
    if (!row.empty() && row.back() == '\r') row.pop_back();
    rows.push_back(row);
  }
  return rows;
}

TEST(ToolConsoleLog, ColumnsFromTheConsoleWidth) {
  const struct {
    int width, file, function, text;
  } cases[] = {
      {80, 9, 11, 40}, {100, 12, 14, 54}, {120, 14, 17, 69}, {40, 4, 5, 11},
      {28, 3, 4, 3},   {27, 3, 4, 3},     {10, 1, 1, 3},     {600, 63, 63, 454},
  };
  for (const auto& c : cases) {
    const vrel_log_columns got = vrel_log_columns_for(c.width);
    EXPECT_EQ(got.file, c.file) << c.width;
    EXPECT_EQ(got.function, c.function) << c.width;
    EXPECT_EQ(got.text, c.text) << c.width << " (below 28 columns the text keeps three)";
  }
  EXPECT_EQ(vrel_log_columns_for(30000).text, 4105);
}

TEST(ToolConsoleLog, GoldenRowsPerLevel) {
  const std::string pad(35, ' ');
  const struct {
    char level;
    std::string row;
  } cases[] = {
      {'X', "\33[31mX\33[0m SSSSS.MMM \33[31mhello\33[0m" + pad +
                "|\33[31mdo_work    \33[0m|\33[31mtest_fi..:42   \33[0m\n"},
      {'!', "\33[33m!\33[0m SSSSS.MMM \33[33mhello\33[0m" + pad +
                "|\33[33mdo_work    \33[0m|\33[33mtest_fi..:42   \33[0m\n"},
      {'i', "\33[36mi\33[0m SSSSS.MMM \33[36mhello\33[0m" + pad + "|do_work    |test_fi..:42   \n"},
      {' ', "  SSSSS.MMM hello" + pad + "|do_work    |test_fi..:42   \n"},
      {'*', "* SSSSS.MMM hello" + pad + "|do_work    |test_fi..:42   \n"},
  };
  for (const auto& c : cases) {
    const std::string got = Captured(c.level, "/src/dir\\test_file.cpp", "do_work", 42, "hello");
    EXPECT_EQ(got, c.row) << "level '" << c.level << "'";
    EXPECT_EQ(Plain(got).size(), 81u) << "80 columns and the line end";
  }
  // the red separators: the pad and "|" between the text and the function are uncoloured
  EXPECT_NE(Captured('X', "a.cpp", "f", 1, "x").find("\33[0m" + std::string(39, ' ') + "|"),
            std::string::npos);
  EXPECT_EQ(Captured('i', "a.cpp", "f", 1, ""), "") << "an empty message prints nothing";
  EXPECT_EQ(Plain(Captured(' ', "a.cpp", "a_function_name_longer_than_eleven", 7, "x")).substr(52, 13),
            "|a_functio..|");
}

TEST(ToolConsoleLog, ContinuationRowsKeepTheSeparatorsAligned) {
  std::string text;
  for (int i = 0; i < 16; ++i) text += "word" + std::to_string(i % 10) + " ";
  text += "abcd\nsecond line";
  const std::vector<std::string> rows = Rows(Plain(Captured('!', "file.cpp", "fn", 7, text.c_str())));
  ASSERT_EQ(rows.size(), 4u);  // 40 + 40 + 20 columns, then the line after the line feed
  EXPECT_EQ(rows[0].size(), 80u);
  EXPECT_EQ(rows[0].substr(12, 40), text.substr(0, 40));
  for (size_t i = 1; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].substr(0, 12), std::string(12, ' ')) << i;
    EXPECT_EQ(rows[i].find('|'), 52u) << i;
    EXPECT_EQ(rows[i].rfind('|'), 64u) << i;
    EXPECT_EQ(rows[i].size(), 65u) << "continuation rows end at the second separator";
  }
  EXPECT_EQ(rows[0].find('|'), 52u);
  EXPECT_EQ(rows[0].find('|', 53), 64u);
  EXPECT_EQ(rows[3].substr(12, 11), "second line");
}

// The handler on a pseudo-terminal of the given width, in a child process; what the terminal got.
std::string OnTerminal(int columns, const char* text) {
  int master = -1;
  winsize ws{};
  ws.ws_row = 24;
  ws.ws_col = uint16_t(columns);
  fflush(stdout);  // the child must not repeat what the parent has buffered
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return "forkpty failed";
  if (pid == 0) {
    console_log_reset();
    log_to_handler('i', "dir/file.cpp", "function", 12, "%s", text);
    fflush(stdout);
    _exit(0);
  }
  std::string out;
  char buf[512];
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  close(master);
  waitpid(pid, nullptr, 0);
  return Plain(out);
}

TEST(ToolConsoleLog, ATerminalsWidthIsMeasured) {
  std::vector<std::string> rows = Rows(OnTerminal(100, "measured"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].size(), 100u);
  EXPECT_EQ(rows[0].find('|'), 12u + 54u) << "T 54";
  EXPECT_EQ(rows[0].substr(67, 15), "function      |") << "F 14";
  EXPECT_EQ(rows[0].substr(82, 13), "    file.cpp:") << "G 12";

  // 27 columns leave the text no width of its own: three columns are kept
  rows = Rows(OnTerminal(27, "abcdefg"));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].substr(12, 4), "abc|");
  EXPECT_EQ(rows[1].substr(12, 4), "def|");
  EXPECT_EQ(rows[2].substr(12, 4), "g  |");
}

}  // namespace
