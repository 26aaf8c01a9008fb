// The channel kernels built for AVX2: four butterflies per vector.
#include "channel_transform_kernels.h"

namespace roomstrip {

const ChannelKernels kAvx2ChannelKernels = {
    &ChannelKernel<Double4>::analyse,
    &ChannelKernel<Double4>::applyGains,
    &ChannelKernel<Double4>::synthesise,
};

}  // namespace roomstrip
