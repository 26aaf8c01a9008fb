// Reader of the network's model file (a TFLite flatbuffer) into a
// NetworkGraph. It understands the operators this engine can run, folds
// DEQUANTIZE of half-precision constants into float32 constants, turns
// SAME/VALID padding into explicit pixel counts, and checks every offset,
// length, index and shape. A missing, truncated, corrupt or unsupported
// model throws SegmentationError naming the file and what is wrong.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "segmentation/network_graph.h"

namespace cameo {

// outputPosition picks one of a many-output graph's outputs (by its place in
// the file's list of outputs); only the operations it depends on are kept.
// Without it the graph must have exactly one output.
NetworkGraph readTfliteModel(const std::filesystem::path& modelFile,
                             std::optional<size_t> outputPosition = std::nullopt);

// Several outputs of a many-output graph at once: the first becomes the
// graph's outputTensor, the others its moreOutputTensors, in this order;
// the operations any of them depends on are kept.
NetworkGraph readTfliteModel(const std::filesystem::path& modelFile, std::span<const size_t> outputPositions);

// The same on bytes already in memory; sourceName is used in messages.
NetworkGraph parseTfliteModel(std::span<const uint8_t> modelBytes, const std::string& sourceName,
                              std::optional<size_t> outputPosition = std::nullopt);
NetworkGraph parseTfliteModel(std::span<const uint8_t> modelBytes, const std::string& sourceName,
                              std::span<const size_t> outputPositions);

}  // namespace cameo
