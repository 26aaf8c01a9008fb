// XnnpackNetwork: a NetworkGraph compiled once into an XNNPACK runtime. All
// memory (weights, activations, the input and output buffers) is set up by
// build(); run() only computes. Not safe for concurrent run() calls.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "segmentation/network_graph.h"

struct xnn_runtime;
struct pthreadpool;

namespace cameo {

class XnnpackNetwork {
 public:
  // Threads computing a run; 1 computes on the caller's thread alone. The
  // program is one pass on one thread, and on a busy machine a spinning
  // pool costs more than it gains (tens of ms per run when descheduled).
  static constexpr size_t kDefaultThreads = 1;

  // Takes the graph (its constants must outlive the runtime). Throws
  // SegmentationError naming `sourceName` and the operation XNNPACK refused.
  static XnnpackNetwork build(NetworkGraph graph, const std::string& sourceName, size_t threadCount = kDefaultThreads);

  // The graph input (NHWC float32) to fill before run(), and the outputs:
  // 0 is the graph's outputTensor, 1.. its moreOutputTensors in order.
  std::span<float> input() { return {input_.data(), inputElements_}; }
  std::span<const float> output(size_t which = 0) const { return {outputs_[which].data(), outputElements_[which]}; }
  const NetworkGraph& graph() const { return *graph_; }

  void run();  // throws SegmentationError

 private:
  struct RuntimeDeleter { void operator()(xnn_runtime* runtime) const; };
  struct PoolDeleter { void operator()(pthreadpool* pool) const; };

  XnnpackNetwork() = default;

  std::unique_ptr<NetworkGraph> graph_;  // stable address for the weights
  std::string sourceName_;
  std::vector<float> input_;  // with XNNPACK's read-ahead slack, as each output
  std::vector<std::vector<float>> outputs_;
  size_t inputElements_ = 0;
  std::vector<size_t> outputElements_;
  // Declared after the buffers so the runtime goes first.
  std::unique_ptr<pthreadpool, PoolDeleter> pool_;
  std::unique_ptr<xnn_runtime, RuntimeDeleter> runtime_;
};

}  // namespace cameo
