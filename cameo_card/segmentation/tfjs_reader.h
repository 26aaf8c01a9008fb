// Reader of detection networks stored as TensorFlow.js graph models: a JSON
// file holding the graph (GraphDef nodes) and a weights manifest, and the
// binary weight files the manifest names, beside the JSON. The graph is
// lowered into a NetworkGraph:
//
// - Layout: the graph may move between channels-first and channels-last with
//   Transpose nodes around every convolution. Transposes are followed, not
//   computed: every activation is stored channels-last (NHWC) and the reader
//   tracks which stored axis each of the graph's axes is.
// - Zero Pad before a convolution and -inf pad before a max pool become the
//   operation's own padding; a bias Add right after a convolution becomes its
//   bias. Integer shape arithmetic (SparseToDense, AddV2) is folded.
// - Input: the one Placeholder, an image of 3 channels ([1,3,H,W] or
//   [1,H,W,3]), stored as [1,H,W,3].
// - Outputs: each model output must be a per-cell re-layout of a head
//   activation, Identity(Transpose[0,2,1](Reshape[1,C,-1](part))), where
//   part is one piece of a channel SplitV of the head, through a Sigmoid or
//   not. These re-layouts are not built: the head activations themselves are
//   the network's output, as rows of channels, one row per grid cell (row
//   major), finest grid first, concatenated into one [1, cells, channels]
//   tensor. A row's channels are split as `rowParts` says; the Sigmoid of a
//   part is left to the caller, which needs it on few rows.
//
// Weights may be float32, int32, or float32 quantised to float16 or to 8/16
// bits (value * scale + min); all are dequantised to float32. Every size,
// offset, index and shape is checked; any fault ends in a SegmentationError
// naming the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "segmentation/network_graph.h"

namespace cameo {

struct TfjsDetectionNetwork {
  NetworkGraph network;
  struct Grid {
    int64_t height = 0, width = 0;
  };
  std::vector<Grid> grids;  // the head activations, in output row order
  struct RowPart {
    int64_t channels = 0;
    bool logistic = false;  // the model applies a Sigmoid to this part
  };
  std::vector<RowPart> rowParts;  // the same for every grid
};

// Reads `jsonFile` and the weight files its manifest names (plain file
// names, looked up in the same folder).
TfjsDetectionNetwork readTfjsDetectionModel(const std::filesystem::path& jsonFile);

// The same from memory: `weightFile` returns the bytes of a named weight
// file or throws SegmentationError. `sourceName` names the model in errors.
using WeightFileSource = std::function<std::vector<uint8_t>(const std::string& name)>;
TfjsDetectionNetwork parseTfjsDetectionModel(std::string_view json, const WeightFileSource& weightFile,
                                             const std::string& sourceName);

}  // namespace cameo
