// The channel kernels built for AVX-512 (foundation set): eight butterflies per vector.
#include "channel_transform_kernels.h"

namespace roomstrip {

const ChannelKernels kAvx512ChannelKernels = {
    &ChannelKernel<Double8>::analyse,
    &ChannelKernel<Double8>::applyGains,
    &ChannelKernel<Double8>::synthesise,
};

}  // namespace roomstrip
