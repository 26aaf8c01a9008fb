// Fuzz target: the TensorFlow.js graph-model reader. An input is the model's
// JSON, then a NUL byte, then the bytes every weight file the manifest names
// reads as (no NUL: no weights). A model that is not understood must end in
// SegmentationError; one that is must hold only tensors and operations whose
// indices are in range, and its output rows must match its grids and row
// parts as the reader's contract says.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "segmentation/segmentation_error.h"
#include "segmentation/tfjs_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto* text = reinterpret_cast<const char*>(data);
  const auto* separator = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t jsonSize = separator ? size_t(separator - data) : size;
  const std::string_view json(text, jsonSize);
  const std::vector<uint8_t> weights = separator ? std::vector<uint8_t>(separator + 1, data + size) : std::vector<uint8_t>();
  cameo::WeightFileSource weightFile = [&](const std::string&) { return weights; };
  try {
    const cameo::TfjsDetectionNetwork model = cameo::parseTfjsDetectionModel(json, weightFile, "fuzz.json");
    const cameo::NetworkGraph& graph = model.network;
    const auto tensorCount = int64_t(graph.tensors.size());
    auto inRange = [tensorCount](int64_t index) { return index >= 0 && index < tensorCount; };
    if (!inRange(graph.inputTensor) || !inRange(graph.outputTensor)) std::abort();
    for (const cameo::Operation& op : graph.operations) {
      for (auto index : op.inputs)
        if (!inRange(index)) std::abort();
      if (!inRange(op.output)) std::abort();
    }
    int64_t cells = 0, channels = 0;
    for (const auto& grid : model.grids) cells += grid.height * grid.width;
    for (const auto& part : model.rowParts) channels += part.channels;
    const std::vector<int64_t> expected{1, cells, channels};
    if (graph.tensors[size_t(graph.outputTensor)].shape != expected) std::abort();
  } catch (const cameo::SegmentationError&) {
  }
  return 0;
}
