/*
 * Runs parseOptions over two tables of argument lists, one that must be accepted and one that must
 * be refused. Each row goes through the parser in a fresh call, so rows share no state and their
 * order is free. Accepted rows compare the status and then all three options; refused rows compare
 * the status alone.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace roomstrip {
namespace {

// Rows are filled by position, so the field order matters. Trailing fields left out keep the
// parser's own defaults: a row ending in 2 expects 2 channels, 48000 Hz and strength 0.5.
struct Case {
  std::vector<const char*> arguments;
  ParseStatus status;
  int32_t channels = kDefaultChannels;
  int32_t rateHz = kDefaultRateHz;
  double strength = kDefaultStrength;
};

// Brackets make empty words and leading spaces visible in a failure message: {"-c", "  4"} becomes
// "args: [-c] [  4]".
std::string describe(const std::vector<const char*>& arguments) {
  std::string text = "args:";
  for (const char* argument : arguments) text += std::string(" [") + argument + "]";
  return text;
}

TEST(ParseOptions, PairsDefaultsAndRuntimeConversions) {
  const std::vector<Case> cases = {
      {{}, ParseStatus::kOk},
      {{"-c"}, ParseStatus::kOk},                      // a single argument is ignored
      {{"hello"}, ParseStatus::kOk},
      {{"-c", "2", "-r"}, ParseStatus::kOk, 2},         // trailing odd argument never read
      {{"-c", "2", "foo"}, ParseStatus::kOk, 2},
      {{"-r", "44100", "-s", "1", "-c", "8"}, ParseStatus::kOk, 8, 44100, 1.0},
      {{"-c", "2.7"}, ParseStatus::kOk, 2},
      {{"-c", "3abc"}, ParseStatus::kOk, 3},
      {{"-c", "  4"}, ParseStatus::kOk, 4},
      {{"-c", "3", "-c", "2"}, ParseStatus::kOk, 2},   // later pair wins
      {{"-c", "1"}, ParseStatus::kOk, 1},
      {{"-r", "8000"}, ParseStatus::kOk, 1, 8000},
      {{"-r", "384000"}, ParseStatus::kOk, 1, 384000},
      {{"-s", "0"}, ParseStatus::kOk, 1, 48000, 0.0},
      {{"-s", "-0"}, ParseStatus::kOk, 1, 48000, -0.0},
      {{"-s", "word"}, ParseStatus::kOk, 1, 48000, 0.0},  // no digits: atof gives 0
      {{"-s", "0.25xyz"}, ParseStatus::kOk, 1, 48000, 0.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c.arguments));
    const ParseResult result = parseOptions(static_cast<int>(c.arguments.size()), c.arguments.data());
    // A wrong status ends the whole test here, because the options mean nothing unless parsing
    // succeeded.
    ASSERT_EQ(result.status, c.status);
    EXPECT_EQ(result.options.channels, c.channels);
    EXPECT_EQ(result.options.rateHz, c.rateHz);
    EXPECT_EQ(result.options.strength, c.strength);
    // -0.0 == 0.0 holds, so the comparison above cannot tell them apart; the sign bit shows that
    // "-0" keeps its sign.
    EXPECT_EQ(std::signbit(result.options.strength), std::signbit(c.strength));
  }
}

TEST(ParseOptions, RefusesBadNamesAndOutOfRangeValues) {
  // Range rows sit just outside the limits or at extremes. For channels the unsigned difference
  // must be at most 7: 9 gives 8, and 0 wraps to 4294967295.
  const std::vector<Case> cases = {
      {{"-x", "1"}, ParseStatus::kUsage},
      {{"-C", "1"}, ParseStatus::kUsage},
      {{"-cc", "1"}, ParseStatus::kUsage},
      {{"--c", "1"}, ParseStatus::kUsage},
      {{"c", "1"}, ParseStatus::kUsage},
      {{"-", "1"}, ParseStatus::kUsage},
      {{"", "1"}, ParseStatus::kUsage},
      {{"-c", "2", "foo", "bar"}, ParseStatus::kUsage},
      // A bad name stops parsing before any range check.
      {{"-c", "0", "-q", "1"}, ParseStatus::kUsage},
      {{"-c", "-r"}, ParseStatus::kInvalidArguments},  // atoi("-r") is 0
      {{"-c", "0"}, ParseStatus::kInvalidArguments},
      {{"-c", "9"}, ParseStatus::kInvalidArguments},
      {{"-c", "-2147483648"}, ParseStatus::kInvalidArguments},
      {{"-r", "7999"}, ParseStatus::kInvalidArguments},
      {{"-r", "384001"}, ParseStatus::kInvalidArguments},
      {{"-s", "nan"}, ParseStatus::kInvalidArguments},
      {{"-s", "inf"}, ParseStatus::kInvalidArguments},
      {{"-s", "-0.01"}, ParseStatus::kInvalidArguments},
      {{"-s", "1.01"}, ParseStatus::kInvalidArguments},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c.arguments));
    // A mismatch here does not stop the loop, so later rows still run.
    EXPECT_EQ(parseOptions(static_cast<int>(c.arguments.size()), c.arguments.data()).status, c.status);
  }
}

}  // namespace
}  // namespace roomstrip
