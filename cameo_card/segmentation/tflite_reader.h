// Reader of the network's model file (a TFLite flatbuffer) into a
// NetworkGraph. It understands the operators this engine can run, folds
// DEQUANTIZE of half-precision constants into float32 constants, turns
// SAME/VALID padding into explicit pixel counts, and checks every offset,
// length, index and shape. A missing, truncated, corrupt or unsupported
// model throws SegmentationError naming the file and what is wrong.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "segmentation/network_graph.h"

namespace cameo {

NetworkGraph readTfliteModel(const std::filesystem::path& modelFile);

// The same on bytes already in memory; sourceName is used in messages.
NetworkGraph parseTfliteModel(std::span<const uint8_t> modelBytes, const std::string& sourceName);

}  // namespace cameo
