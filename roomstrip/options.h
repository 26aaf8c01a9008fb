// Command line of the filter: `roomstrip -c channels -r rate -s strength`.
//
// Arguments are read in pairs (option, value) for as long as both exist; a
// lone argument is never examined. Values use the C runtime's atoi/atof, so
// "2.7" is 2 channels and a word without digits is 0. Parsing and range
// checks are separate outcomes because each has its own fixed message.
#pragma once

#include <cstdint>

namespace roomstrip {

inline constexpr int32_t kDefaultChannels = 1;
inline constexpr int32_t kDefaultRateHz = 48000;
inline constexpr double kDefaultStrength = 0.5;

inline constexpr int32_t kMinChannels = 1;
inline constexpr int32_t kMaxChannels = 8;
inline constexpr int32_t kMinRateHz = 8000;
inline constexpr int32_t kMaxRateHz = 384000;

// The only two texts the program ever writes to standard error.
inline constexpr char kUsageMessage[] = "usage: roomstrip -c channels -r rate -s strength\n";
inline constexpr char kInvalidArgumentsMessage[] = "roomstrip: invalid arguments\n";

struct Options {
  int32_t channels = kDefaultChannels;
  int32_t rateHz = kDefaultRateHz;
  double strength = kDefaultStrength;  // 0 (no suppression) to 1; -0 acts as 0
};

enum class ParseStatus {
  kOk,
  kUsage,             // an option name other than -c, -r, -s
  kInvalidArguments,  // a value outside its accepted range (NaN strength included)
};

struct ParseResult {
  ParseStatus status;
  Options options;  // meaningful only when status is kOk
};

// `arguments` are the command-line words after the program name.
ParseResult parseOptions(int argumentCount, const char* const* arguments);

}  // namespace roomstrip
