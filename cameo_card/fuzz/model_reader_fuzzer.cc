// Fuzz target: the network model reader fed arbitrary bytes. A model that is
// not understood must end in SegmentationError; the graph it returns for one
// that is must only hold tensors and operations whose indices are in range.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "segmentation/segmentation_error.h"
#include "segmentation/tflite_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const cameo::NetworkGraph graph = cameo::parseTfliteModel(std::span<const uint8_t>(data, size), "fuzz.tflite");
    const auto tensorCount = int64_t(graph.tensors.size());
    auto inRange = [tensorCount](int64_t index) { return index >= 0 && index < tensorCount; };
    if (!inRange(graph.inputTensor) || !inRange(graph.outputTensor)) std::abort();
    for (const cameo::Operation& op : graph.operations) {
      for (auto index : op.inputs)
        if (index >= 0 && !inRange(index)) std::abort();
      if (!inRange(op.output)) std::abort();
    }
  } catch (const cameo::SegmentationError&) {
  }
  return 0;
}
