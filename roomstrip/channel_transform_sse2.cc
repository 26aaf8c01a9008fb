// The channel kernels built for SSE2 (every x86-64): two butterflies per vector.
#include "channel_transform_kernels.h"

namespace roomstrip {

const ChannelKernels kSse2ChannelKernels = {
    &ChannelKernel<Double2>::analyse,
    &ChannelKernel<Double2>::applyGains,
    &ChannelKernel<Double2>::synthesise,
};

}  // namespace roomstrip
