#include <gtest/gtest.h>

#include <string>

#include "log_capture.h"
#include "system/qvx_system.h"

namespace {

int g_calls;
void counting_handler(char, const char*, const char*, int, const char*, va_list) { ++g_calls; }

// Until a program installs a handler, lines go nowhere; afterwards the handler gets the level,
// the reporting file, function and line and the message formatted from its arguments.
TEST(Log, LinesAreDiscardedUntilAHandlerIsInstalled) {
  log_handler_t builtin = change_log_handler(nullptr);  // null only asks
  ASSERT_NE(builtin, nullptr);
  EXPECT_EQ(change_log_handler(nullptr), builtin);
  g_calls = 0;
  QVX_LOG('X', "lost %d", 1);  // the built-in handler swallows it

  {
    qvx_test::LogCapture capture;
    EXPECT_EQ(capture.size(), 0u);  // nothing logged earlier shows up
    const int line = __LINE__ + 1;
    QVX_LOG('!', "value %d of %s: %.2f", 7, "seven", 0.5);
    log_line('i', "some/file.cpp", "fn", 12, "plain");
    auto r = capture.records();
    ASSERT_EQ(r.size(), 2u) << capture.dump();
    EXPECT_EQ(r[0].level, '!');
    EXPECT_EQ(r[0].file, __FILE__);
    EXPECT_EQ(r[0].function, "TestBody");
    EXPECT_EQ(r[0].line, line);
    EXPECT_EQ(r[0].message, "value 7 of seven: 0.50");
    EXPECT_EQ(r[1].level, 'i');
    EXPECT_EQ(r[1].file, "some/file.cpp");
    EXPECT_EQ(r[1].function, "fn");
    EXPECT_EQ(r[1].line, 12);
    EXPECT_EQ(r[1].message, "plain");
  }
  // the capture put the built-in handler back
  EXPECT_EQ(change_log_handler(nullptr), builtin);
  EXPECT_EQ(g_calls, 0);
}

TEST(Log, ChangeAnswersTheReplacedHandler) {
  log_handler_t builtin = change_log_handler(counting_handler);
  g_calls = 0;
  for (char level : {'X', '!', 'i', '*', ' '}) log_line(level, __FILE__, __func__, __LINE__, "%c", level);
  EXPECT_EQ(g_calls, 5);
  {
    qvx_test::LogCapture outer;
    {
      qvx_test::LogCapture inner;
      QVX_LOG(' ', "to the inner one");
      EXPECT_EQ(inner.size(), 1u);
    }
    QVX_LOG('*', "to the outer one %s", std::string(600, 'w').c_str());  // longer than a line buffer
    ASSERT_EQ(outer.size(), 1u);
    EXPECT_EQ(outer.records()[0].message, "to the outer one " + std::string(600, 'w'));
  }
  EXPECT_EQ(change_log_handler(builtin), counting_handler);
  EXPECT_EQ(g_calls, 5);
}

}  // namespace
