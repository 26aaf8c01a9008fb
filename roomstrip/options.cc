#include "options.h"

#include <cstdlib>
#include <cstring>

namespace roomstrip {

namespace {

// Range checks are done on unsigned differences so that any int32 value,
// including the extremes atoi may yield, is compared without overflow.
bool inRange(int32_t value, int32_t lowest, int32_t highest) {
  return static_cast<uint32_t>(value) - static_cast<uint32_t>(lowest) <=
         static_cast<uint32_t>(highest) - static_cast<uint32_t>(lowest);
}

bool valid(const Options& options) {
  if (!inRange(options.channels, kMinChannels, kMaxChannels)) return false;
  if (!inRange(options.rateHz, kMinRateHz, kMaxRateHz)) return false;
  // Written so that NaN fails both comparisons.
  if (!(options.strength >= 0.0)) return false;
  if (!(options.strength <= 1.0)) return false;
  return true;
}

}  // namespace

ParseResult parseOptions(int argumentCount, const char* const* arguments) {
  Options options;
  // A single argument is ignored; with an odd count the last one is never read.
  for (int i = 0; argumentCount >= 2 && i + 1 < argumentCount; i += 2) {
    const char* name = arguments[i];
    const char* value = arguments[i + 1];
    if (std::strcmp(name, "-c") == 0) {
      options.channels = std::atoi(value);
    } else if (std::strcmp(name, "-r") == 0) {
      options.rateHz = std::atoi(value);
    } else if (std::strcmp(name, "-s") == 0) {
      options.strength = std::atof(value);
    } else {
      return {ParseStatus::kUsage, options};
    }
  }
  if (!valid(options)) return {ParseStatus::kInvalidArguments, options};
  return {ParseStatus::kOk, options};
}

}  // namespace roomstrip
