// The filter's fixed frame sizes, in one place: a 1024-sample frame every 256
// samples (75 % overlap), so the output lags the input by 768 samples, and
// the gain rule sees bins 0..512 of each frame.
#pragma once

namespace roomstrip {

inline constexpr int kFftSize = 1024;
inline constexpr int kFftBits = 10;                  // kFftSize = 2^kFftBits
inline constexpr int kHop = 256;                     // samples per block and per analysis step
inline constexpr int kLagSamples = kFftSize - kHop;  // 768: output lags input by this much
inline constexpr int kBinCount = kFftSize / 2 + 1;   // 513: bins 0..512 of a frame
inline constexpr int kNyquistBin = kFftSize / 2;

// 2 pi as the double nearest to it; every angle of the window and the
// transforms starts from this value.
inline constexpr double kTwoPi = 6.283185307179586;

}  // namespace roomstrip
