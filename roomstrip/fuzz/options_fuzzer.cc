// Fuzz target: the command line. The input is split at NUL bytes into
// arguments; whatever they are, parsing ends in one of its three outcomes and
// an accepted set of options lies within the documented ranges.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) words.emplace_back();
    else words.back().push_back(char(data[i]));
  }
  std::vector<const char*> arguments;
  for (const std::string& word : words) arguments.push_back(word.c_str());

  const roomstrip::ParseResult result = roomstrip::parseOptions(int(arguments.size()), arguments.data());
  if (result.status == roomstrip::ParseStatus::kOk) {
    const roomstrip::Options& o = result.options;
    if (o.channels < roomstrip::kMinChannels || o.channels > roomstrip::kMaxChannels) std::abort();
    if (o.rateHz < roomstrip::kMinRateHz || o.rateHz > roomstrip::kMaxRateHz) std::abort();
    if (!(o.strength >= 0 && o.strength <= 1)) std::abort();
  }
  return 0;
}
