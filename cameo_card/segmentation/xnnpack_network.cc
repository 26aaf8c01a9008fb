/*
 * Turns a NetworkGraph into an XNNPACK runtime bound to buffers the network owns, then runs it on
 * demand. XnnpackNetwork::build() stores the graph, sizes the input and output buffers, has
 * SubgraphBuilder translate the operations into XNNPACK nodes, compiles the result and hands
 * XNNPACK the buffer addresses. run() then computes from the input buffer into the output buffers
 * without passing any pointers again. The graph must stay alive and unmoved as long as the
 * runtime, because XNNPACK is given pointers to its constants, not copies. An XNNPACK status other
 * than success becomes a SegmentationError.
 */
#include "segmentation/xnnpack_network.h"

#include <xnnpack.h>
#include <pthreadpool.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "core/huge_pages.h"
#include "segmentation/segmentation_error.h"

namespace cameo {
namespace {

// The input, then the outputs in the order XnnpackNetwork::output() numbers them.
constexpr uint32_t kInputExternalId = 0, kFirstOutputExternalId = 1;

// One id for the input, one for the main output and one for each further output. With two further
// outputs this gives 4: id 0 is read, ids 1 to 3 are written.
uint32_t externalIdCount(const NetworkGraph& graph) {
  return kFirstOutputExternalId + 1 + uint32_t(graph.moreOutputTensors.size());
}
// XNNPACK kernels may read (never use) up to this many bytes past an input.
constexpr size_t kSlackFloats = (XNN_EXTRA_BYTES + sizeof(float) - 1) / sizeof(float);

// There is no default case; a status outside the list falls through to the last return, so an
// error message can still be built.
const char* statusName(xnn_status status) {
  switch (status) {
    case xnn_status_success: return "success";
    case xnn_status_uninitialized: return "uninitialized";
    case xnn_status_invalid_parameter: return "invalid parameter";
    case xnn_status_invalid_state: return "invalid state";
    case xnn_status_unsupported_parameter: return "unsupported parameter";
    case xnn_status_unsupported_hardware: return "unsupported hardware";
    case xnn_status_out_of_memory: return "out of memory";
  }
  return "unknown status";
}

// XNNPACK's memory (the packed weights, each operator's indirection buffer,
// one workspace for all activations: several of them megabytes) is the C
// library's, with the large blocks advised for huge pages: a network's build
// and first run then fault in a few dozen pages instead of some ten thousand.
void* withHugePages(void* block, size_t size) {
  // The advice leaves the contents alone and the block is passed through, so each allocation
  // callback below can return the result directly.
  adviseHugePages(block, size);
  return block;
}

// The entries follow the field order of xnn_allocator: context, allocate, reallocate, free,
// aligned allocate, aligned free. A reallocated block may have moved, so it is advised again.
// Memory from posix_memalign is released with plain free, which is why both free callbacks are the
// same.
const xnn_allocator kNetworkMemory{
    nullptr,
    [](void*, size_t size) { return withHugePages(std::malloc(size), size); },
    [](void*, void* block, size_t size) { return withHugePages(std::realloc(block, size), size); },
    [](void*, void* block) { std::free(block); },
    [](void*, size_t alignment, size_t size) {
      void* block = nullptr;
      // posix_memalign rejects an alignment smaller than a pointer, so a request for 4 becomes 8
      // on a 64-bit machine. It reports failure through its return value, which is turned into the
      // null that XNNPACK expects. The cast gives both returns of the lambda the same type.
      if (posix_memalign(&block, std::max(alignment, sizeof(void*)), size) != 0) return static_cast<void*>(nullptr);
      return withHugePages(block, size);
    },
    [](void*, void* block) { std::free(block); },
};

// Lets a unique_ptr own the subgraph, so it is also freed when defining a tensor or node throws
// halfway.
struct SubgraphDeleter {
  void operator()(xnn_subgraph* subgraph) const { xnn_delete_subgraph(subgraph); }
};

struct OutputRange {
  float min, max;
};

// Maps the activation fused into an operation to the clamp XNNPACK applies to that node's output.
// Relu6, for instance, turns 7.5 into 6 and -1 into 0; infinite bounds leave values as they are.
OutputRange outputRange(Activation activation) {
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  switch (activation) {
    case Activation::None: return {-kInfinity, kInfinity};
    case Activation::Relu: return {0.0f, kInfinity};
    case Activation::ReluMinus1To1: return {-1.0f, 1.0f};
    case Activation::Relu6: return {0.0f, 6.0f};
  }
  return {-kInfinity, kInfinity};
}

// Translates one graph into one subgraph. A builder is good for a single build(), which moves the
// subgraph out. It keeps references to the graph and the name, so both must outlive it.
class SubgraphBuilder {
 public:
  SubgraphBuilder(const NetworkGraph& graph, const std::string& sourceName)
      : graph_(graph), sourceName_(sourceName), valueIds_(graph.tensors.size(), XNN_INVALID_VALUE_ID) {
    xnn_subgraph_t subgraph = nullptr;
    // The number of external ids has to be reserved at creation; value() later hands out ids below
    // it.
    check(xnn_create_subgraph(externalIdCount(graph), 0, &subgraph), "create the subgraph");
    subgraph_.reset(subgraph);
  }

  // Defines the nodes in the graph's order. The operation's position, counted from 0, and its kind
  // are noted first so that a failure in define() or value() can name it.
  std::unique_ptr<xnn_subgraph, SubgraphDeleter> build() {
    for (size_t i = 0; i < graph_.operations.size(); ++i) {
      const Operation& op = graph_.operations[i];
      currentOperation_ = "operation " + std::to_string(i) + " (" + opKindName(op.kind) + ")";
      define(op);
    }
    return std::move(subgraph_);
  }

 private:
  void check(xnn_status status, const std::string& what) const {
    if (status != xnn_status_success) {
      throw SegmentationError("XNNPACK cannot " + what + " for model file " + sourceName_ + ": " + statusName(status));
    }
  }

  // Returns the XNNPACK id of a graph tensor, defining it on first use and remembering it, so that
  // the operation writing a tensor and those reading it share one value. The reference into
  // valueIds_ stays valid because that vector is never resized after construction.
  uint32_t value(int32_t tensorIndex) {
    uint32_t& id = valueIds_[size_t(tensorIndex)];
    if (id != XNN_INVALID_VALUE_ID) return id;
    const TensorInfo& tensor = graph_.tensors[size_t(tensorIndex)];
    std::vector<size_t> dims(tensor.shape.begin(), tensor.shape.end());
    uint32_t externalId = XNN_INVALID_VALUE_ID, flags = 0;
    if (tensorIndex == graph_.inputTensor) {
      externalId = kInputExternalId;
      flags = XNN_VALUE_FLAG_EXTERNAL_INPUT;
    } else if (tensorIndex == graph_.outputTensor) {
      externalId = kFirstOutputExternalId;
      flags = XNN_VALUE_FLAG_EXTERNAL_OUTPUT;
    } else if (auto more = std::find(graph_.moreOutputTensors.begin(), graph_.moreOutputTensors.end(), tensorIndex);
               more != graph_.moreOutputTensors.end()) {
      // The entry at index 1 of moreOutputTensors gets id 1 + 1 + 1 = 3. build() binds outputs_[2]
      // to that same id, so the two numberings must change together.
      externalId = kFirstOutputExternalId + 1 + uint32_t(more - graph_.moreOutputTensors.begin());
      flags = XNN_VALUE_FLAG_EXTERNAL_OUTPUT;
    }
    // A null pointer marks a value computed at run time. For a constant XNNPACK keeps this pointer
    // instead of copying, so the vector in the graph must not be changed or freed before the
    // runtime is gone.
    const void* data = tensor.isConstant ? tensor.constant.data() : nullptr;
    check(xnn_define_tensor_value(subgraph_.get(), xnn_datatype_fp32, dims.size(), dims.data(), data, externalId,
                                  flags, &id),
          "define tensor \"" + tensor.name + "\" of " + currentOperation_);
    return id;
  }

  // Adds the node or nodes for one operation. Shapes are read as batch, height, width, channels.
  // Calls to value() inside the argument lists may define filter, bias or second operand on the
  // spot; they finish before the node itself is defined, and their order among themselves doesn't
  // matter.
  void define(const Operation& op) {
    const std::string what = "define " + currentOperation_;
    const OutputRange range = outputRange(op.activation);
    xnn_subgraph_t subgraph = subgraph_.get();
    const auto& inShape = graph_.tensors[size_t(op.inputs[0])].shape;
    const auto& outShape = graph_.tensors[size_t(op.output)].shape;
    uint32_t in = value(op.inputs[0]);
    uint32_t out = value(op.output);
    switch (op.kind) {
      case OpKind::Conv2d:
        // XNNPACK takes padding clockwise: top, right, bottom, left. Uneven padding, such as one
        // row and column after the data only, would shift the result if two were swapped. The 1
        // after the dilations is the group count; inputs[1] is the filter and inputs[2] the bias.
        check(xnn_define_convolution_2d(subgraph, uint32_t(op.padding.top), uint32_t(op.padding.right),
                                        uint32_t(op.padding.bottom), uint32_t(op.padding.left),
                                        uint32_t(op.kernelHeight), uint32_t(op.kernelWidth), uint32_t(op.strideHeight),
                                        uint32_t(op.strideWidth), uint32_t(op.dilationHeight),
                                        uint32_t(op.dilationWidth), 1, size_t(inShape[3]), size_t(outShape[3]),
                                        range.min, range.max, in, value(op.inputs[1]), value(op.inputs[2]), out, 0),
              what);
        break;
      case OpKind::DepthwiseConv2d:
        // No output channel count is passed: it follows as input channels times depthMultiplier.
        check(xnn_define_depthwise_convolution_2d(
                  subgraph, uint32_t(op.padding.top), uint32_t(op.padding.right), uint32_t(op.padding.bottom),
                  uint32_t(op.padding.left), uint32_t(op.kernelHeight), uint32_t(op.kernelWidth),
                  uint32_t(op.strideHeight), uint32_t(op.strideWidth), uint32_t(op.dilationHeight),
                  uint32_t(op.dilationWidth), uint32_t(op.depthMultiplier), size_t(inShape[3]), range.min, range.max,
                  in, value(op.inputs[1]), value(op.inputs[2]), out, 0),
              what);
        break;
      case OpKind::TransposedConv2d:
        // Padding here trims rows and columns off the full output.
        check(xnn_define_deconvolution_2d(subgraph, uint32_t(op.padding.top), uint32_t(op.padding.right),
                                          uint32_t(op.padding.bottom), uint32_t(op.padding.left),
                                          uint32_t(op.adjustmentHeight), uint32_t(op.adjustmentWidth),
                                          uint32_t(op.kernelHeight), uint32_t(op.kernelWidth),
                                          uint32_t(op.strideHeight), uint32_t(op.strideWidth), 1, 1, 1,
                                          size_t(inShape[3]), size_t(outShape[3]), range.min, range.max, in,
                                          value(op.inputs[1]), value(op.inputs[2]), out, 0),
              what);
        break;
      case OpKind::AveragePool2d:
        // A window as large as the input yields one mean per channel, for which XNNPACK has a node
        // of its own that needs neither kernel nor stride.
        if (op.kernelHeight == inShape[1] && op.kernelWidth == inShape[2]) {
          check(xnn_define_global_average_pooling_2d(subgraph, range.min, range.max, in, out, 0), what);
        } else {
          check(xnn_define_average_pooling_2d(subgraph, 0, 0, 0, 0, uint32_t(op.kernelHeight),
                                              uint32_t(op.kernelWidth), uint32_t(op.strideHeight),
                                              uint32_t(op.strideWidth), range.min, range.max, in, out, 0),
                what);
        }
        break;
      case OpKind::Add:
        check(xnn_define_add2(subgraph, range.min, range.max, in, value(op.inputs[1]), out, 0), what);
        break;
      case OpKind::Multiply:
        check(xnn_define_multiply2(subgraph, range.min, range.max, in, value(op.inputs[1]), out, 0), what);
        break;
      case OpKind::Relu:
        check(xnn_define_clamp(subgraph, 0.0f, std::numeric_limits<float>::infinity(), in, out, 0), what);
        break;
      case OpKind::HardSwish: check(xnn_define_hardswish(subgraph, in, out, 0), what); break;
      case OpKind::Logistic: check(xnn_define_sigmoid(subgraph, in, out, 0), what); break;
      case OpKind::LeakyRelu: check(xnn_define_leaky_relu(subgraph, op.leakyAlpha, in, out, 0), what); break;
      case OpKind::MaxPool2d:
        check(xnn_define_max_pooling_2d(subgraph, uint32_t(op.padding.top), uint32_t(op.padding.right),
                                        uint32_t(op.padding.bottom), uint32_t(op.padding.left),
                                        uint32_t(op.kernelHeight), uint32_t(op.kernelWidth), uint32_t(op.strideHeight),
                                        uint32_t(op.strideWidth), 1, 1, range.min, range.max, in, out, 0),
              what);
        break;
      case OpKind::Reshape: {
        std::vector<size_t> dims(outShape.begin(), outShape.end());
        check(xnn_define_static_reshape(subgraph, dims.size(), dims.data(), in, out, 0), what);
        break;
      }
      case OpKind::Concat: defineConcat(op, out, what); break;
      case OpKind::Pad: {
        // Both arrays are in the tensor's axis order, with the batch fixed at 0. One row and
        // column on each side takes [1,2,2,2] to [1,4,4,2]; one channel before and two after take
        // 2 channels to 5.
        const size_t before[] = {0, size_t(op.padding.top), size_t(op.padding.left), size_t(op.padChannelsBefore)};
        const size_t after[] = {0, size_t(op.padding.bottom), size_t(op.padding.right), size_t(op.padChannelsAfter)};
        check(xnn_define_static_constant_pad(subgraph, before, after, 0.0f, in, out, 0), what);
        break;
      }
      case OpKind::ResizeBilinear: {
        // Half-pixel centres are XNNPACK's default; the other two modes have flags.
        uint32_t flags = op.alignCorners ? XNN_FLAG_ALIGN_CORNERS
                         : op.halfPixelCenters ? 0u
                                               : XNN_FLAG_TENSORFLOW_LEGACY_MODE;
        check(xnn_define_static_resize_bilinear_2d(subgraph, size_t(outShape[1]), size_t(outShape[2]), in, out,
                                                   flags),
              what);
        break;
      }
    }
  }

  // Defines an intermediate result that has no tensor in the graph. Without data or an external
  // id, XNNPACK places it in its own workspace; it is not entered in valueIds_, so the caller must
  // hold on to the id.
  uint32_t internalValue(const std::vector<int64_t>& shape, const std::string& what) {
    std::vector<size_t> dims(shape.begin(), shape.end());
    uint32_t id = XNN_INVALID_VALUE_ID;
    check(xnn_define_tensor_value(subgraph_.get(), xnn_datatype_fp32, dims.size(), dims.data(), nullptr,
                                  XNN_INVALID_VALUE_ID, 0, &id),
          what);
    return id;
  }

  // This XNNPACK has no concatenation node. Each input is padded with zeros
  // to the output's extent along the axis, at its own place, and the padded
  // inputs are added: every output element is one input value plus zeros,
  // so the sum is exact.
  void defineConcat(const Operation& op, uint32_t out, const std::string& what) {
    const auto& outShape = graph_.tensors[size_t(op.output)].shape;
    const size_t axis = size_t(op.concatAxis);
    int64_t offset = 0;
    uint32_t sum = XNN_INVALID_VALUE_ID;
    for (size_t i = 0; i < op.inputs.size(); ++i) {
      const int64_t extent = graph_.tensors[size_t(op.inputs[i])].shape[axis];
      std::vector<size_t> before(outShape.size(), 0), after(outShape.size(), 0);
      before[axis] = size_t(offset);
      // Joining 16 and 8 channels into 24 pads the first input with 0 before and 8 after, the
      // second with 16 before and 0 after. The extents must add up to the output's: a negative
      // remainder would wrap to a huge size_t.
      after[axis] = size_t(outShape[axis] - offset - extent);
      offset += extent;
      const bool last = i + 1 == op.inputs.size();
      uint32_t padded = internalValue(outShape, what);
      check(xnn_define_static_constant_pad(subgraph_.get(), before.data(), after.data(), 0.0f, value(op.inputs[i]),
                                           padded, 0),
            what);
      // The first padded input starts the running sum and needs no addition.
      if (sum == XNN_INVALID_VALUE_ID) {
        sum = padded;
        continue;
      }
      // The last addition writes into the operation's output, earlier ones into intermediates.
      // Three inputs give a + b into an intermediate, then that + c into out.
      uint32_t next = last ? out : internalValue(outShape, what);
      // Infinite bounds switch clamping off, since concatenation must pass values through
      // unchanged.
      check(xnn_define_add2(subgraph_.get(), -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::infinity(), sum, padded, next, 0),
            what);
      sum = next;
    }
  }

  const NetworkGraph& graph_;
  const std::string& sourceName_;
  // Indexed by graph tensor; XNN_INVALID_VALUE_ID means not defined yet.
  std::vector<uint32_t> valueIds_;
  std::unique_ptr<xnn_subgraph, SubgraphDeleter> subgraph_;
  std::string currentOperation_;
};

}  // namespace

void XnnpackNetwork::RuntimeDeleter::operator()(xnn_runtime* runtime) const { xnn_delete_runtime(runtime); }
void XnnpackNetwork::PoolDeleter::operator()(pthreadpool* pool) const { pthreadpool_destroy(pool); }

// Takes over the graph and returns a network ready for run(). Each resource is handed to an owning
// member or local as soon as it exists, so a throw at a later step releases the earlier ones.
XnnpackNetwork XnnpackNetwork::build(NetworkGraph graph, const std::string& sourceName, size_t threadCount) {
  // Safe to call more than once; there is no matching teardown we rely on.
  if (xnn_status status = xnn_initialize(&kNetworkMemory); status != xnn_status_success) {
    throw SegmentationError(std::string("XNNPACK cannot start on this processor: ") + statusName(status));
  }
  XnnpackNetwork network;
  // The graph lives on the heap so that its address, and that of the constants XNNPACK points to,
  // survives moving the network.
  network.graph_ = std::make_unique<NetworkGraph>(std::move(graph));
  network.sourceName_ = sourceName;
  const NetworkGraph& stored = *network.graph_;
  network.inputElements_ = size_t(stored.tensors[size_t(stored.inputTensor)].elementCount());
  // The slack past the real elements covers reads beyond the end of a buffer; inputElements_ keeps
  // the true count. XNNPACK is given this buffer's address below, so the vector must not be
  // resized afterwards.
  network.input_.assign(network.inputElements_ + kSlackFloats, 0.0f);
  // The main output comes first, which fixes the order of outputs_ and of the external ids.
  std::vector<int32_t> outputTensors{stored.outputTensor};
  outputTensors.insert(outputTensors.end(), stored.moreOutputTensors.begin(), stored.moreOutputTensors.end());
  for (int32_t tensor : outputTensors) {
    network.outputElements_.push_back(size_t(stored.tensors[size_t(tensor)].elementCount()));
    network.outputs_.emplace_back(network.outputElements_.back() + kSlackFloats, 0.0f);
  }

  // Needed only until the runtime is created; it is freed when build() returns.
  std::unique_ptr<xnn_subgraph, SubgraphDeleter> subgraph = SubgraphBuilder(stored, sourceName).build();
  // With a count of 0 or 1 the pool stays null and XNNPACK computes on the calling thread.
  if (threadCount > 1) {
    network.pool_.reset(pthreadpool_create(threadCount));
    if (!network.pool_) throw SegmentationError("cannot create a pool of " + std::to_string(threadCount) + " threads");
  }
  xnn_runtime_t runtime = nullptr;
  // Compiles the subgraph for this processor. The runtime keeps using the pool, so the pool must
  // outlive it.
  xnn_status status = xnn_create_runtime_v2(subgraph.get(), network.pool_.get(), 0, &runtime);
  if (status != xnn_status_success) {
    throw SegmentationError("XNNPACK cannot build the network of model file " + sourceName + ": " + statusName(status));
  }
  network.runtime_.reset(runtime);
  std::vector<xnn_external_value> externals{{kInputExternalId, network.input_.data()}};
  // Output i gets id 1 + i, matching what value() assigned. The addresses are taken only now that
  // outputs_ has stopped growing.
  for (size_t i = 0; i < network.outputs_.size(); ++i)
    externals.push_back({kFirstOutputExternalId + uint32_t(i), network.outputs_[i].data()});
  // Binds the buffers once, which is why run() needs no arguments. Moving the network later keeps
  // the bindings valid, because a moved vector keeps its storage.
  status = xnn_setup_runtime(runtime, externals.size(), externals.data());
  if (status != xnn_status_success) {
    throw SegmentationError("XNNPACK cannot set up the network of model file " + sourceName + ": " + statusName(status));
  }
  return network;
}

// Reads whatever the input buffer holds and overwrites the outputs of the previous run. Buffers
// and workspace belong to the one runtime, so calls on the same network must not overlap.
void XnnpackNetwork::run() {
  if (xnn_status status = xnn_invoke_runtime(runtime_.get()); status != xnn_status_success) {
    throw SegmentationError("XNNPACK failed to run the network of model file " + sourceName_ + ": " + statusName(status));
  }
}

}  // namespace cameo
