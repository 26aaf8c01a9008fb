// A plain, slow evaluator of a NetworkGraph: straightforward loops over the
// documented meaning of each operation, with no library in between. Tests
// compare the XNNPACK network against it, which is what catches a transposed
// filter layout, a wrong padding or a misread option.
#pragma once

#include <span>
#include <vector>

#include "segmentation/network_graph.h"

namespace cameo {

// Runs the graph on one input (the graph input's element count, NHWC) and
// returns the values of the graph output.
std::vector<float> evaluateReference(const NetworkGraph& graph, std::span<const float> input);

// The same for a many-output graph: the graph output, then each of its
// moreOutputTensors, from one run.
std::vector<std::vector<float>> evaluateReferenceOutputs(const NetworkGraph& graph, std::span<const float> input);

}  // namespace cameo
