/*
 * Turns the bytes of a TFLite FlatBuffer into a NetworkGraph and refuses whatever it cannot carry
 * over. parseTfliteModel calls buildGraph, which reads operator codes and tensors into plain
 * records and hands them to a GraphBuilder; the builder then takes the graph input, the operators
 * in file order, and last the outputs. Operators are checked against the shapes stored in the
 * file, while half-precision constants and zero paddings are folded into what reads them where
 * that is possible. The builder's per-tensor flags say which tensors may be read so far, so an
 * operator must come after those that feed it. Faults inside travel as ModelFault or
 * FlatbufferError and leave as a SegmentationError naming the source.
 */
#include "segmentation/tflite_reader.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "segmentation/flatbuffer_view.h"
#include "segmentation/half_float.h"
#include "segmentation/model_location.h"
#include "segmentation/segmentation_error.h"

namespace cameo {
namespace {

using flatbuffer::FlatbufferError;
using flatbuffer::Table;
using flatbuffer::Vector;

// Sanity limits: far above what a segmentation network needs, low enough
// that a corrupt size cannot make us allocate gigabytes.
constexpr int64_t kMaxDimension = 1 << 16;
// Bounds one tensor, constant or computed: 2^26 = 67,108,864 elements, which is 256 MiB as
// float32.
constexpr int64_t kMaxTensorElements = int64_t{1} << 26;
// Bounds the sum over the outputs of all operations kept by finish(), not a single tensor.
// Operations dropped as unneeded do not count towards it.
constexpr int64_t kMaxComputedElements = int64_t{1} << 26;
constexpr size_t kMaxRank = 4;
// Bounds dilations as well as the strides of plain and transposed convolutions. Pools are held to
// kMaxDimension instead, because a global pool may stride by the whole image.
constexpr int64_t kMaxStride = 16;
// Bounds convolution kernels and also the row and column amounts of a PAD, but not pool windows.
constexpr int64_t kMaxKernel = 64;
// A concatenation joins this many tensors at most (the graph's promise).
constexpr size_t kMaxConcatInputs = 4;

// Field ids, in the order of the published schema.
namespace field {
constexpr int kModelOperatorCodes = 1, kModelSubgraphs = 2, kModelBuffers = 4;
constexpr int kCodeDeprecatedBuiltin = 0, kCodeCustomName = 1, kCodeBuiltin = 3;
constexpr int kSubgraphTensors = 0, kSubgraphInputs = 1, kSubgraphOutputs = 2, kSubgraphOperators = 3;
constexpr int kTensorShape = 0, kTensorType = 1, kTensorBuffer = 2, kTensorName = 3;
constexpr int kBufferData = 0;
constexpr int kOpCodeIndex = 0, kOpInputs = 1, kOpOutputs = 2, kOpOptionsType = 3, kOpOptions = 4,
              kOpCustomOptions = 5;
}  // namespace field

// The element types a constant may have. StoredTensor keeps the raw byte instead of this enum,
// since a file may hold other values; those are refused once such a tensor has data or is needed
// as a float activation.
enum class TensorType : uint8_t { Float32 = 0, Float16 = 1, Int32 = 2 };

// The operators this reader accepts. kDequantize and kPad are handled ahead of the switch in
// addOperator because they may produce no operation; a code without a case there ends in a
// ModelFault.
enum BuiltinCode : int32_t {
  kAdd = 0, kAveragePool2d = 1, kConcatenation = 2, kConv2d = 3, kDepthwiseConv2d = 4, kDequantize = 6, kLogistic = 14,
  kMaxPool2d = 17, kMul = 18, kRelu = 19, kReshape = 22, kResizeBilinear = 23, kCustom = 32, kPad = 34,
  kHardSwish = 117,
};

// Union tags of the operator options used here.
enum OptionsType : uint8_t {
  kConv2dOptions = 1, kDepthwiseConv2dOptions = 2, kPool2dOptions = 5, kConcatenationOptions = 10, kAddOptions = 11,
  kResizeBilinearOptions = 15, kMulOptions = 21,
};

constexpr uint8_t kPaddingSame = 0, kPaddingValid = 1;
constexpr char kTransposedConvName[] = "Convolution2DTransposeBias";
// Its options are a plain record of three int32: padding (1 same, 2 valid),
// stride width, stride height.
constexpr size_t kTransposedConvOptionsBytes = 12;
// Numbered differently from kPaddingSame and kPaddingValid: 1 means SAME here but VALID there. The
// two sets must not be mixed, so a transposed convolution never goes through checkedPadding or
// convolutionExtent.
constexpr int32_t kCustomPaddingSame = 1, kCustomPaddingValid = 2;

// builtin is the larger of the file's two code fields, so a file with 32 in the byte and no int32
// field (read as 0) gives 32. customName is looked at only when builtin is kCustom.
struct OperatorCode {
  int32_t builtin = 0;
  std::string customName;
};

// A tensor as stored in the file, before it becomes part of the graph.
struct StoredTensor {
  uint8_t type = 0;
  std::vector<int64_t> shape;
  // A view into the model bytes, not a copy, so those bytes must outlive the GraphBuilder. The
  // finished graph does not depend on them, because loadConstant copies the values out.
  std::span<const uint8_t> data;  // empty unless the tensor is a constant
  std::string name;
};

// Error raised while building the graph; the caller adds the file name.
struct ModelFault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Returns the product of the dimensions; an empty shape is a scalar and gives 1. Zero and negative
// dimensions are refused, so later code may divide by a dimension. The count is compared after
// every factor: it is at most 2^26 before a multiplication by at most 2^16, so the product stays
// below 2^43 and cannot overflow.
int64_t checkedElementCount(const std::vector<int64_t>& shape) {
  int64_t count = 1;
  for (int64_t dimension : shape) {
    if (dimension < 1 || dimension > kMaxDimension) {
      throw ModelFault("dimension " + std::to_string(dimension) + " out of range in shape " + describeShape(shape));
    }
    count *= dimension;
    if (count > kMaxTensorElements) throw ModelFault("shape " + describeShape(shape) + " is too large");
  }
  return count;
}

// Output size and leading padding of a convolution or pool in one dimension,
// as the model's SAME/VALID rule defines them.
struct Extent {
  int64_t size, padBefore, padAfter;
};

// Used by convolutions and pools alike. Example for SAME with input 224, kernel 3, stride 2,
// dilation 1: size (224 + 1) / 2 = 112, total padding 111 * 2 + 3 - 224 = 1, split into 0 before
// and 1 after. VALID on the same input gives (224 - 3) / 2 + 1 = 111 and no padding.
Extent convolutionExtent(int64_t inputSize, int64_t kernel, int64_t stride, int64_t dilation, uint8_t padding) {
  // Dilation spreads the kernel's taps apart: 3 taps at dilation 2 cover (3 - 1) * 2 + 1 = 5
  // pixels.
  int64_t effectiveKernel = (kernel - 1) * dilation + 1;
  if (padding == kPaddingValid) {
    // Without this check the subtraction below would go negative, and division truncating towards
    // zero could still yield a plausible size.
    if (inputSize < effectiveKernel) throw ModelFault("kernel larger than its VALID input");
    return {(inputSize - effectiveKernel) / stride + 1, 0, 0};
  }
  int64_t outputSize = (inputSize + stride - 1) / stride;
  // With a stride larger than the kernel the last window may end before the input does, which
  // makes the sum negative; it is clamped so that padding is never below zero.
  int64_t total = std::max<int64_t>((outputSize - 1) * stride + effectiveKernel - inputSize, 0);
  // The odd pixel of padding goes after the data, as the model was trained.
  return {outputSize, total / 2, total - total / 2};
}

// Builds the graph one operator at a time. Tensors keep their index from the file in
// graph_.tensors and in all the per-tensor vectors, so indices read from the file are used
// unchanged once range-checked. The order of calls is setInput, addOperator for each operator in
// file order, then finish once, which moves the graph out.
class GraphBuilder {
 public:
  GraphBuilder(std::vector<StoredTensor> stored, std::vector<OperatorCode> codes)
      : stored_(std::move(stored)), codes_(std::move(codes)) {
    // All per-tensor state is sized before the loop, because loadConstant writes into these
    // vectors by index.
    graph_.tensors.resize(stored_.size());
    defined_.assign(stored_.size(), false);
    halfConstant_.assign(stored_.size(), false);
    padded_.resize(stored_.size());
    intConstant_.assign(stored_.size(), false);
    dequantizedInto_.assign(stored_.size(), -1);
    for (size_t i = 0; i < stored_.size(); ++i) {
      TensorInfo& tensor = graph_.tensors[i];
      tensor.name = stored_[i].name;
      tensor.shape = stored_[i].shape;
      // Every shape in the file is checked here, including those of tensors no operator reads, so
      // the methods below can do arithmetic on dimensions without checking them again.
      checkedElementCount(tensor.shape);
      if (!stored_[i].data.empty()) loadConstant(i);
    }
  }

  // Must run before the first addOperator: marking the tensor as defined is what lets the first
  // operators read it. The caller has already checked the index range.
  void setInput(int32_t index) {
    requireFloatActivation(index, "graph input");
    defined_[size_t(index)] = true;
    graph_.inputTensor = index;
  }

  void addOperator(const Table& op) {
    // Every operator points into the shared code table; a missing field reads as 0, the first
    // entry.
    uint32_t codeIndex = op.uint32Field(field::kOpCodeIndex, 0);
    if (codeIndex >= codes_.size()) throw ModelFault("operator code index " + std::to_string(codeIndex) + " out of range");
    const OperatorCode& code = codes_[codeIndex];
    inputs_ = readIndices(op.vectorField(field::kOpInputs, 4));
    std::vector<int32_t> outputs = readIndices(op.vectorField(field::kOpOutputs, 4));
    if (outputs.size() != 1) throw ModelFault("expected one output, found " + std::to_string(outputs.size()));
    output_ = outputs[0];
    // Keeps one producer per tensor. Float constants and the graph input are already marked as
    // defined, so this also refuses an operator that would overwrite one of them.
    if (defined_[size_t(output_)]) throw ModelFault("output tensor " + tensorName(output_) + " is written twice");

    // Handled before the padding step and without an Operation: the output simply becomes a
    // constant, and foldDequantize marks it as defined itself.
    if (code.builtin == kDequantize) {
      foldDequantize();
      return;
    }
    // A zero padding is kept aside for the convolution that reads it as its
    // data; any other reader gets the padded tensor made by an operation.
    const bool foldsPadding = code.builtin == kConv2d || code.builtin == kDepthwiseConv2d;
    // For a convolution the loop starts at 1, so input 0 may stay a remembered padding that
    // addConvolution absorbs. For other operators, PAD included, each input is made real first; a
    // PAD of a padded tensor therefore never has a merely remembered tensor as its source.
    for (size_t i = foldsPadding ? 1 : 0; i < inputs_.size(); ++i) materializePadded(inputs_[i]);
    if (code.builtin == kPad) {
      addPad();
      return;
    }
    Operation operation;
    operation.output = output_;
    switch (code.builtin) {
      case kConv2d: addConvolution(operation, op, OpKind::Conv2d); break;
      case kDepthwiseConv2d: addConvolution(operation, op, OpKind::DepthwiseConv2d); break;
      case kAveragePool2d: addPool(operation, op, OpKind::AveragePool2d); break;
      case kMaxPool2d: addPool(operation, op, OpKind::MaxPool2d); break;
      case kReshape: addReshape(operation); break;
      case kAdd: addElementwise(operation, op, OpKind::Add, kAddOptions); break;
      case kMul: addElementwise(operation, op, OpKind::Multiply, kMulOptions); break;
      case kRelu: addUnary(operation, OpKind::Relu); break;
      case kHardSwish: addUnary(operation, OpKind::HardSwish); break;
      case kLogistic: addUnary(operation, OpKind::Logistic); break;
      case kResizeBilinear: addResize(operation, op); break;
      case kConcatenation: addConcatenation(operation, op); break;
      case kCustom:
        if (code.customName != kTransposedConvName) throw ModelFault("unsupported custom operator \"" + code.customName + "\"");
        addTransposedConvolution(operation, op);
        break;
      default: throw ModelFault("unsupported operator code " + std::to_string(code.builtin));
    }
    // Reached only if the add method did not throw, so a tensor counts as defined once its
    // operation has passed the checks. Appending in this order keeps operations sorted so that
    // producers come before their readers, which keepOnlyWhatTheOutputsNeed relies on.
    defined_[size_t(output_)] = true;
    graph_.operations.push_back(std::move(operation));
  }

  // Both arguments must hold tensor indices already known to be in range. The first output goes to
  // outputTensor and the others keep their order in moreOutputTensors. The builder is spent
  // afterwards, as the graph is moved out.
  NetworkGraph finish(int32_t outputIndex, std::vector<int32_t> moreOutputs) {
    for (size_t i = 0; i <= moreOutputs.size(); ++i) {
      const int32_t index = i == 0 ? outputIndex : moreOutputs[i - 1];
      if (!defined_[size_t(index)] || graph_.tensors[size_t(index)].isConstant) {
        throw ModelFault("graph output " + tensorName(index) + " is not computed by any operator");
      }
      // An output may be a padded tensor that no operator has read, or that only convolutions have
      // absorbed; without this step no operation would compute it.
      materializePadded(index);
      // Compares with the first output and with the earlier entries of moreOutputs only. For i = 2
      // the counted range is just moreOutputs[0], so an entry is never matched against itself.
      if (i > 0 && (index == outputIndex || std::count(moreOutputs.begin(), moreOutputs.begin() + std::ptrdiff_t(i - 1), index))) {
        throw ModelFault("graph output " + tensorName(index) + " is asked for twice");
      }
    }
    graph_.outputTensor = outputIndex;
    graph_.moreOutputTensors = std::move(moreOutputs);
    // Runs before the size check below, so that heads nobody asked for do not push a network over
    // the limit.
    keepOnlyWhatTheOutputsNeed();
    int64_t computedElements = 0;
    for (const Operation& operation : graph_.operations) computedElements += graph_.tensors[size_t(operation.output)].elementCount();
    if (computedElements > kMaxComputedElements) throw ModelFault("the network's intermediate tensors are too large");
    return std::move(graph_);
  }

  size_t tensorCount() const { return stored_.size(); }

 private:
  // Refuses negative indices as well, so the -1 that TFLite uses for an omitted optional input is
  // an error here: a convolution without a bias is not accepted.
  std::vector<int32_t> readIndices(const Vector& indices) const {
    std::vector<int32_t> result;
    for (uint32_t i = 0; i < indices.size(); ++i) {
      int32_t index = indices.int32At(i);
      if (index < 0 || size_t(index) >= stored_.size()) {
        throw ModelFault("tensor index " + std::to_string(index) + " out of range");
      }
      result.push_back(index);
    }
    return result;
  }

  std::string tensorName(int32_t index) const {
    return std::to_string(index) + " \"" + stored_[size_t(index)].name + "\"";
  }

  const std::vector<int64_t>& shapeOf(int32_t index) const { return graph_.tensors[size_t(index)].shape; }

  // Decodes one constant into float32, whatever its stored type, and sets the flags that decide
  // who may read it. A type other than float32, float16 or int32 is refused even if no operator
  // uses the tensor.
  void loadConstant(size_t index) {
    const StoredTensor& source = stored_[index];
    int64_t count = checkedElementCount(source.shape);
    TensorInfo& tensor = graph_.tensors[index];
    // The data must match the shape exactly; this is what keeps the copies below inside the source
    // span.
    auto requireBytes = [&](size_t width) {
      if (source.data.size() != size_t(count) * width) {
        throw ModelFault("constant tensor " + tensorName(int32_t(index)) + " holds " + std::to_string(source.data.size()) +
                         " bytes for shape " + describeShape(source.shape));
      }
    };
    tensor.constant.resize(size_t(count));
    if (source.type == uint8_t(TensorType::Float32)) {
      requireBytes(4);
      std::memcpy(tensor.constant.data(), source.data.data(), source.data.size());
    } else if (source.type == uint8_t(TensorType::Float16)) {
      requireBytes(2);
      for (size_t i = 0; i < size_t(count); ++i) {
        uint16_t half;
        // Copied through memcpy because the span is plain bytes with no promised alignment for a
        // wider type.
        std::memcpy(&half, source.data.data() + 2 * i, 2);
        tensor.constant[i] = halfToFloat(half);
      }
    } else if (source.type == uint8_t(TensorType::Int32)) {
      requireBytes(4);
      for (size_t i = 0; i < size_t(count); ++i) {
        int32_t value;
        std::memcpy(&value, source.data.data() + 4 * i, 4);
        // Integer constants serve as shapes, paddings and resize sizes. A float holds integers
        // exactly up to 2^24, far above the kMaxDimension limit that PAD and RESIZE apply to them.
        tensor.constant[i] = float(value);
      }
    } else {
      throw ModelFault("constant tensor " + tensorName(int32_t(index)) + " has unsupported type " + std::to_string(source.type));
    }
    // Half constants are only usable through a DEQUANTIZE, which marks its
    // output constant; the half tensor itself stays a raw value.
    tensor.isConstant = source.type == uint8_t(TensorType::Float32);
    // Half and integer constants stay undefined, so an operator that takes one as ordinary data
    // fails its input check. Those meant to read them ask isHalfConstant or isIntConstant instead.
    defined_[index] = source.type == uint8_t(TensorType::Float32);
    halfConstant_[index] = source.type == uint8_t(TensorType::Float16);
    intConstant_[index] = source.type == uint8_t(TensorType::Int32);
  }

  bool isHalfConstant(int32_t index) const { return halfConstant_[size_t(index)]; }
  bool isIntConstant(int32_t index) const { return intConstant_[size_t(index)]; }

  // Looks only at the stored type and at the absence of data, not at whether the tensor has been
  // computed yet. That makes it usable on an output before its operation exists; inputs go through
  // requireComputedInput.
  void requireFloatActivation(int32_t index, const char* role) const {
    const StoredTensor& tensor = stored_[size_t(index)];
    if (tensor.type != uint8_t(TensorType::Float32) || !tensor.data.empty()) {
      throw ModelFault(std::string(role) + " " + tensorName(index) + " must be a computed float32 tensor");
    }
  }

  void requireInputCount(size_t count) const {
    if (inputs_.size() != count) {
      throw ModelFault("expected " + std::to_string(count) + " inputs, found " + std::to_string(inputs_.size()));
    }
  }

  // A computed input: produced earlier (or the graph input), NHWC with batch 1 when image is set.
  void requireComputedInput(int32_t index, bool image) const {
    // Constants are refused here too, although they count as defined. Only addElementwise accepts
    // a constant as an operand, and it makes its own check.
    if (!defined_[size_t(index)] || graph_.tensors[size_t(index)].isConstant) {
      throw ModelFault("input tensor " + tensorName(index) + " is used before it is computed");
    }
    if (image && (shapeOf(index).size() != 4 || shapeOf(index)[0] != 1)) {
      throw ModelFault("input tensor " + tensorName(index) + " has shape " + describeShape(shapeOf(index)) +
                       ", expected [1,H,W,C]");
    }
  }

  // A half-precision weight passes only through the output of its DEQUANTIZE, and that operator
  // must come earlier in the file, since isConstant is set at that moment.
  void requireConstant(int32_t index, const std::vector<int64_t>& expectedShape, const char* role) const {
    if (!graph_.tensors[size_t(index)].isConstant) throw ModelFault(std::string(role) + " " + tensorName(index) + " is not a constant");
    if (shapeOf(index) != expectedShape) {
      throw ModelFault(std::string(role) + " " + tensorName(index) + " has shape " + describeShape(shapeOf(index)) +
                       ", expected " + describeShape(expectedShape));
    }
  }

  // Compares the shape worked out from the inputs with the one the file stores for the output. The
  // graph keeps the stored shape, so this equality is what makes later operators' use of shapeOf
  // correct.
  void requireOutputShape(const std::vector<int64_t>& expectedShape) const {
    requireFloatActivation(output_, "output");
    if (shapeOf(output_) != expectedShape) {
      throw ModelFault("output tensor " + tensorName(output_) + " has shape " + describeShape(shapeOf(output_)) +
                       ", expected " + describeShape(expectedShape));
    }
  }

  // Returns nothing if the operator carries no options at all, and leaves it to the caller whether
  // defaults will do: convolutions, pools and concatenations refuse, elementwise operators and
  // resizes go on. The tag must match because the same field id means different things in
  // different option tables.
  static std::optional<Table> options(const Table& op, uint8_t expectedType) {
    uint8_t type = op.uint8Field(field::kOpOptionsType, 0);
    if (type == 0 && !op.has(field::kOpOptions)) return std::nullopt;
    if (type != expectedType) throw ModelFault("operator options of type " + std::to_string(type) + ", expected " + std::to_string(expectedType));
    return op.tableField(field::kOpOptions);
  }

  // Maps the fused activation stored in the operator's options. Codes without a counterpart in the
  // graph are refused, since ignoring one would change the results.
  static Activation activation(int8_t code) {
    switch (code) {
      case 0: return Activation::None;
      case 1: return Activation::Relu;
      case 2: return Activation::ReluMinus1To1;
      case 3: return Activation::Relu6;
      default: throw ModelFault("unsupported fused activation " + std::to_string(code));
    }
  }

  // Both bounds are inclusive. The value is returned so that a check can wrap the place where it
  // is read. Callers pass 0 as the default of a missing stride, which then fails the lower bound
  // of 1.
  static int64_t checkedRange(int64_t value, int64_t low, int64_t high, const char* what) {
    if (value < low || value > high) throw ModelFault(std::string(what) + " " + std::to_string(value) + " out of range");
    return value;
  }

  static uint8_t checkedPadding(uint8_t padding) {
    if (padding != kPaddingSame && padding != kPaddingValid) throw ModelFault("unknown padding " + std::to_string(padding));
    return padding;
  }

  // Turns the operator's output into an ordinary float constant. The values were already converted
  // by loadConstant, so only their ownership changes here.
  void foldDequantize() {
    requireInputCount(1);
    int32_t source = inputs_[0];
    if (!isHalfConstant(source)) throw ModelFault("DEQUANTIZE of " + tensorName(source) + ", which is not a half-precision constant");
    requireFloatActivation(output_, "output");
    if (shapeOf(output_) != shapeOf(source)) throw ModelFault("DEQUANTIZE changes the shape of " + tensorName(source));
    TensorInfo& target = graph_.tensors[size_t(output_)];
    // Moved, not copied: a large network's weights are mostly such constants.
    // A second DEQUANTIZE of the same source copies the first one's result.
    int32_t& first = dequantizedInto_[size_t(source)];
    // The first use empties the source tensor, so a later one must read from the first output. Its
    // values are still there, as constants are released only in finish().
    if (first < 0) {
      target.constant = std::move(graph_.tensors[size_t(source)].constant);
      first = output_;
    } else {
      target.constant = graph_.tensors[size_t(first)].constant;
    }
    target.isConstant = true;
    defined_[size_t(output_)] = true;
  }

  void addConvolution(Operation& operation, const Table& op, OpKind kind) {
    operation.kind = kind;
    requireInputCount(3);
    std::optional<Table> table = options(op, kind == OpKind::Conv2d ? kConv2dOptions : kDepthwiseConv2dOptions);
    if (!table) throw ModelFault("convolution without options");
    // Conv2DOptions: padding, stride_w, stride_h, activation, dilation_w, dilation_h.
    // DepthwiseConv2DOptions: the same with depth_multiplier after stride_h.
    const bool depthwise = kind == OpKind::DepthwiseConv2d;
    // The extra depth_multiplier field of the depthwise table moves the fields after it by one:
    // activation is field 3 for Conv2D and 4 for depthwise, and the dilations follow in the same
    // way.
    const int shift = depthwise ? 1 : 0;
    uint8_t padding = checkedPadding(table->uint8Field(0, kPaddingSame));
    operation.strideWidth = checkedRange(table->int32Field(1, 0), 1, kMaxStride, "stride");
    operation.strideHeight = checkedRange(table->int32Field(2, 0), 1, kMaxStride, "stride");
    operation.activation = activation(int8_t(table->uint8Field(3 + shift, 0)));
    operation.dilationWidth = checkedRange(table->int32Field(4 + shift, 1), 1, kMaxStride, "dilation");
    operation.dilationHeight = checkedRange(table->int32Field(5 + shift, 1), 1, kMaxStride, "dilation");

    int32_t data = inputs_[0], filter = inputs_[1], bias = inputs_[2];
    // A zero padding in front of a convolution becomes the convolution's own.
    const std::optional<PaddedTensor> paddedInput = padded_[size_t(data)];
    if (paddedInput) data = paddedInput->source;
    requireComputedInput(data, true);
    // Sizes are worked out on the padded shape, although the operation will read the unpadded
    // source. Rows of 224 padded by 1 and 1 count as 226; with kernel 3, stride 2 and VALID that
    // gives (226 - 3) / 2 + 1 = 112, the size the stored output must have.
    const std::vector<int64_t>& in = paddedInput ? paddedInput->shape : shapeOf(data);
    const std::vector<int64_t>& filterShape = shapeOf(filter);
    if (filterShape.size() != 4) throw ModelFault("filter " + tensorName(filter) + " is not 4-dimensional");
    int64_t kernelHeight = checkedRange(filterShape[1], 1, kMaxKernel, "kernel height");
    int64_t kernelWidth = checkedRange(filterShape[2], 1, kMaxKernel, "kernel width");
    int64_t outputChannels;
    if (depthwise) {
      outputChannels = filterShape[3];
      // The input's channel count is at least 1, as all shapes were checked, so the remainder is
      // defined. With 32 input channels a filter of 64 gives a depth multiplier of 2.
      if (outputChannels % in[3] != 0) throw ModelFault("depthwise filter channels do not match the input");
      operation.depthMultiplier = outputChannels / in[3];
      requireConstant(filter, {1, kernelHeight, kernelWidth, outputChannels}, "filter");
    } else {
      outputChannels = filterShape[0];
      // The filter's last dimension must be the full channel count of the input, so a grouped
      // convolution is refused.
      requireConstant(filter, {outputChannels, kernelHeight, kernelWidth, in[3]}, "filter");
    }
    requireConstant(bias, {outputChannels}, "bias");
    Extent rows = convolutionExtent(in[1], kernelHeight, operation.strideHeight, operation.dilationHeight, padding);
    Extent columns = convolutionExtent(in[2], kernelWidth, operation.strideWidth, operation.dilationWidth, padding);
    operation.kernelHeight = kernelHeight;
    operation.kernelWidth = kernelWidth;
    operation.padding = {rows.padBefore, columns.padBefore, rows.padAfter, columns.padAfter};
    // The padding from the PAD lies outside whatever the SAME rule adds on the padded shape, and
    // both are zeros, so the amounts just add up.
    if (paddedInput) {
      operation.padding.top += paddedInput->padding.top;
      operation.padding.left += paddedInput->padding.left;
      operation.padding.bottom += paddedInput->padding.bottom;
      operation.padding.right += paddedInput->padding.right;
    }
    requireOutputShape({1, rows.size, columns.size, outputChannels});
    operation.inputs = {data, filter, bias};
  }

  void addTransposedConvolution(Operation& operation, const Table& op) {
    operation.kind = OpKind::TransposedConv2d;
    requireInputCount(3);
    // Custom options are a raw byte vector, not a table, so the options() helper does not apply.
    // The size check below guarantees that the copy fills exactly the three integers.
    std::span<const uint8_t> raw = op.vectorField(field::kOpCustomOptions, 1).bytes(1);
    if (raw.size() != kTransposedConvOptionsBytes) throw ModelFault("transposed convolution options are " + std::to_string(raw.size()) + " bytes, expected 12");
    int32_t values[3];
    std::memcpy(values, raw.data(), sizeof values);
    if (values[0] != kCustomPaddingSame && values[0] != kCustomPaddingValid) throw ModelFault("unknown transposed convolution padding " + std::to_string(values[0]));
    operation.strideWidth = checkedRange(values[1], 1, kMaxStride, "stride");
    operation.strideHeight = checkedRange(values[2], 1, kMaxStride, "stride");

    int32_t data = inputs_[0], filter = inputs_[1], bias = inputs_[2];
    requireComputedInput(data, true);
    const std::vector<int64_t>& in = shapeOf(data);
    const std::vector<int64_t>& filterShape = shapeOf(filter);
    if (filterShape.size() != 4) throw ModelFault("filter " + tensorName(filter) + " is not 4-dimensional");
    int64_t outputChannels = filterShape[0];
    int64_t kernelHeight = checkedRange(filterShape[1], 1, kMaxKernel, "kernel height");
    int64_t kernelWidth = checkedRange(filterShape[2], 1, kMaxKernel, "kernel width");
    requireConstant(filter, {outputChannels, kernelHeight, kernelWidth, in[3]}, "filter");
    requireConstant(bias, {outputChannels}, "bias");

    // Each input pixel spreads a kernel-sized patch, one stride apart; SAME
    // keeps input size x stride of the full result, trimming evenly.
    auto extent = [&](int64_t inputSize, int64_t kernel, int64_t stride, int64_t& adjustment) -> Extent {
      int64_t full = (inputSize - 1) * stride + kernel;
      int64_t outputSize = values[0] == kCustomPaddingSame ? inputSize * stride : full;
      int64_t total = std::max<int64_t>(full - outputSize, 0);
      adjustment = std::max<int64_t>(outputSize - full, 0);
      return {outputSize, total / 2, total - total / 2};
    };
    Extent rows = extent(in[1], kernelHeight, operation.strideHeight, operation.adjustmentHeight);
    Extent columns = extent(in[2], kernelWidth, operation.strideWidth, operation.adjustmentWidth);
    operation.kernelHeight = kernelHeight;
    operation.kernelWidth = kernelWidth;
    operation.padding = {rows.padBefore, columns.padBefore, rows.padAfter, columns.padAfter};
    checkedElementCount({1, rows.size, columns.size, outputChannels});
    requireOutputShape({1, rows.size, columns.size, outputChannels});
    operation.inputs = {data, filter, bias};
  }

  void addPool(Operation& operation, const Table& op, OpKind kind) {
    operation.kind = kind;
    requireInputCount(1);
    std::optional<Table> table = options(op, kPool2dOptions);
    if (!table) throw ModelFault("pool without options");
    // Pool2DOptions: padding, stride_w, stride_h, filter_width, filter_height, activation.
    uint8_t padding = checkedPadding(table->uint8Field(0, kPaddingSame));
    // A window or stride as large as the image is allowed, so a global pool passes: input 7,
    // window 7, stride 7 gives (7 - 7) / 7 + 1 = 1.
    operation.strideWidth = checkedRange(table->int32Field(1, 0), 1, kMaxDimension, "stride");
    operation.strideHeight = checkedRange(table->int32Field(2, 0), 1, kMaxDimension, "stride");
    operation.kernelWidth = checkedRange(table->int32Field(3, 0), 1, kMaxDimension, "pool width");
    operation.kernelHeight = checkedRange(table->int32Field(4, 0), 1, kMaxDimension, "pool height");
    operation.activation = activation(int8_t(table->uint8Field(5, 0)));
    int32_t data = inputs_[0];
    requireComputedInput(data, true);
    const std::vector<int64_t>& in = shapeOf(data);
    Extent rows = convolutionExtent(in[1], operation.kernelHeight, operation.strideHeight, 1, padding);
    Extent columns = convolutionExtent(in[2], operation.kernelWidth, operation.strideWidth, 1, padding);
    // Padded average pooling divides by the count of real pixels only; the
    // network pools without padding, so that case is not carried. Max
    // pooling skips the padding, as the model defines it.
    if (kind == OpKind::AveragePool2d && (rows.padBefore || rows.padAfter || columns.padBefore || columns.padAfter)) {
      throw ModelFault("average pooling with padding is not supported");
    }
    operation.padding = {rows.padBefore, columns.padBefore, rows.padAfter, columns.padAfter};
    requireOutputShape({1, rows.size, columns.size, in[3]});
    operation.inputs = {data};
  }

  // The same values in a new shape; the new shape is the output tensor's.
  void addReshape(Operation& operation) {
    operation.kind = OpKind::Reshape;
    // The optional second input, the requested shape, is not read. The output tensor's stored
    // shape decides, and only the element counts must agree: [1,20,20,3] to [1,400,3] keeps 1200
    // values.
    if (inputs_.empty() || inputs_.size() > 2) throw ModelFault("expected 1 or 2 inputs, found " + std::to_string(inputs_.size()));
    const int32_t data = inputs_[0];
    requireComputedInput(data, false);
    requireFloatActivation(output_, "output");
    if (graph_.tensors[size_t(output_)].elementCount() != graph_.tensors[size_t(data)].elementCount()) {
      throw ModelFault("reshape from " + describeShape(shapeOf(data)) + " to " + describeShape(shapeOf(output_)) +
                       " changes the number of values");
    }
    operation.inputs = {data};
  }

  // PAD of an image with zeros. Rows and columns only: no operation is made
  // yet, the padding is remembered for a convolution to take over as its own
  // (see addOperator). Channels too: a pad operation, which no convolution
  // can stand in for.
  void addPad() {
    if (inputs_.size() != 2) throw ModelFault("expected 2 inputs, found " + std::to_string(inputs_.size()));
    const int32_t data = inputs_[0], amounts = inputs_[1];
    requireComputedInput(data, true);
    if (!isIntConstant(amounts) || shapeOf(amounts) != std::vector<int64_t>{4, 2}) {
      throw ModelFault("padding amounts " + tensorName(amounts) + " are not a constant [4,2] of int32");
    }
    // Laid out as before/after pairs for batch, rows, columns and channels. {0,0, 1,1, 2,2, 0,0}
    // pads one row above and below and two columns left and right.
    const std::vector<float>& pad = graph_.tensors[size_t(amounts)].constant;
    if (pad[0] != 0 || pad[1] != 0) throw ModelFault("padding of the batch");
    for (size_t i = 2; i < 6; ++i) checkedRange(int64_t(pad[i]), 0, kMaxKernel, "padding");
    const int64_t channelsBefore = checkedRange(int64_t(pad[6]), 0, kMaxDimension, "channel padding");
    const int64_t channelsAfter = checkedRange(int64_t(pad[7]), 0, kMaxDimension, "channel padding");
    const std::vector<int64_t>& in = shapeOf(data);
    // Padding is ordered top, left, bottom, right, while the file stores top, bottom, left, right;
    // hence the indices 2, 4, 3, 5.
    const Padding padding{int64_t(pad[2]), int64_t(pad[4]), int64_t(pad[3]), int64_t(pad[5])};
    requireOutputShape({1, in[1] + padding.top + padding.bottom, in[2] + padding.left + padding.right,
                        in[3] + channelsBefore + channelsAfter});
    // The tensor counts as defined even when no operation makes it yet. This holds because
    // addOperator and finish materialize a remembered padding before anything but a convolution's
    // data input uses it.
    defined_[size_t(output_)] = true;
    if (channelsBefore == 0 && channelsAfter == 0) {
      padded_[size_t(output_)] = PaddedTensor{data, padding, shapeOf(output_)};
      return;
    }
    graph_.operations.push_back(padOperation(data, output_, padding, channelsBefore, channelsAfter));
  }

  static Operation padOperation(int32_t data, int32_t output, Padding padding, int64_t channelsBefore,
                                int64_t channelsAfter) {
    Operation operation;
    operation.kind = OpKind::Pad;
    operation.inputs = {data};
    operation.output = output;
    operation.padding = padding;
    operation.padChannelsBefore = channelsBefore;
    operation.padChannelsAfter = channelsAfter;
    return operation;
  }

  // A padded tensor kept aside, read by other than a convolution's data: its
  // pad operation is made now, from the source computed earlier.
  void materializePadded(int32_t index) {
    std::optional<PaddedTensor>& padded = padded_[size_t(index)];
    if (!padded) return;
    graph_.operations.push_back(padOperation(padded->source, index, padded->padding, 0, 0));
    padded.reset();
  }

  // Drops the operations whose results the outputs do not depend on (the
  // heads of a many-output network that this program does not read), and
  // the constants only they read.
  void keepOnlyWhatTheOutputsNeed() {
    std::vector<bool> needed(graph_.tensors.size(), false);
    needed[size_t(graph_.outputTensor)] = true;
    for (int32_t output : graph_.moreOutputTensors) needed[size_t(output)] = true;
    std::vector<Operation> kept;
    for (auto op = graph_.operations.rbegin(); op != graph_.operations.rend(); ++op) {
      if (!needed[size_t(op->output)]) continue;
      for (int32_t input : op->inputs) needed[size_t(input)] = true;
      kept.push_back(std::move(*op));
    }
    // The kept operations were collected last to first, so they are put back in reverse to restore
    // the running order.
    graph_.operations.assign(std::make_move_iterator(kept.rbegin()), std::make_move_iterator(kept.rend()));
    // Swapping with an empty vector gives the memory back, which clear() need not do. Padding
    // amounts and resize sizes go too: they were read while building and are not inputs of any
    // operation.
    for (size_t i = 0; i < needed.size(); ++i)
      if (!needed[i]) std::vector<float>().swap(graph_.tensors[i].constant);
  }

  // The only operator kind that takes float constants as operands, on either side. Without options
  // the operation keeps the activation it was created with.
  void addElementwise(Operation& operation, const Table& op, OpKind kind, uint8_t optionsType) {
    operation.kind = kind;
    requireInputCount(2);
    if (std::optional<Table> table = options(op, optionsType)) operation.activation = activation(int8_t(table->uint8Field(0, 0)));
    for (int32_t index : inputs_) {
      if (!defined_[size_t(index)]) throw ModelFault("input tensor " + tensorName(index) + " is used before it is computed");
      if (shapeOf(index).size() > kMaxRank) throw ModelFault("input tensor " + tensorName(index) + " has too many dimensions");
    }
    // Broadcast: align shapes on the right; each dimension equal or 1.
    std::vector<int64_t> a = shapeOf(inputs_[0]), b = shapeOf(inputs_[1]);
    size_t rank = std::max(a.size(), b.size());
    // Puts ones in front of the shorter shape. [1,56,56,64] with [64] becomes [1,56,56,64] with
    // [1,1,1,64], and the result is [1,56,56,64].
    a.insert(a.begin(), rank - a.size(), 1);
    b.insert(b.begin(), rank - b.size(), 1);
    std::vector<int64_t> out(rank);
    for (size_t i = 0; i < rank; ++i) {
      if (a[i] != b[i] && a[i] != 1 && b[i] != 1) throw ModelFault("shapes cannot be broadcast together");
      // The larger of the two is right because they are either equal or one of them is 1.
      out[i] = std::max(a[i], b[i]);
    }
    requireOutputShape(out);
    operation.inputs = inputs_;
  }

  void addUnary(Operation& operation, OpKind kind) {
    operation.kind = kind;
    requireInputCount(1);
    requireComputedInput(inputs_[0], false);
    requireOutputShape(shapeOf(inputs_[0]));
    operation.inputs = inputs_;
  }

  // Tensors joined along one axis (a detector's per-grid rows into one
  // list); every other dimension must agree.
  void addConcatenation(Operation& operation, const Table& op) {
    operation.kind = OpKind::Concat;
    if (inputs_.size() < 2 || inputs_.size() > kMaxConcatInputs) {
      throw ModelFault("concatenation of " + std::to_string(inputs_.size()) + " inputs");
    }
    std::optional<Table> table = options(op, kConcatenationOptions);
    if (!table) throw ModelFault("concatenation without options");
    // ConcatenationOptions: axis, fused activation.
    if (activation(int8_t(table->uint8Field(1, 0))) != Activation::None) {
      throw ModelFault("concatenation with a fused activation");
    }
    for (int32_t index : inputs_) requireComputedInput(index, false);
    const std::vector<int64_t>& first = shapeOf(inputs_[0]);
    const int64_t rank = int64_t(first.size());
    int64_t axis = table->int32Field(0, 0);
    // A negative axis counts from the end: -1 on three dimensions becomes 2. For scalars the rank
    // is 0 and the range below is empty, so they are refused.
    if (axis < 0) axis += rank;
    checkedRange(axis, 0, rank - 1, "concatenation axis");
    std::vector<int64_t> joined = first;
    // Starts the joined axis at zero, because the loop below adds the first input's length as
    // well. [1,400,85] and [1,100,85] along axis 1 give [1,500,85].
    joined[size_t(axis)] = 0;
    for (int32_t index : inputs_) {
      const std::vector<int64_t>& shape = shapeOf(index);
      bool fits = shape.size() == first.size();
      for (size_t d = 0; fits && d < shape.size(); ++d) fits = int64_t(d) == axis || shape[d] == first[d];
      if (!fits) {
        throw ModelFault("concatenation of " + describeShape(first) + " and " + describeShape(shape) + " along axis " +
                         std::to_string(axis));
      }
      joined[size_t(axis)] += shape[size_t(axis)];
    }
    requireOutputShape(joined);
    operation.concatAxis = int32_t(axis);
    operation.inputs = inputs_;
  }

  void addResize(Operation& operation, const Table& op) {
    operation.kind = OpKind::ResizeBilinear;
    requireInputCount(2);
    if (std::optional<Table> table = options(op, kResizeBilinearOptions)) {
      // ResizeBilinearOptions: new_height, new_width (unused), align_corners, half_pixel_centers.
      operation.alignCorners = table->uint8Field(2, 0) != 0;
      operation.halfPixelCenters = table->uint8Field(3, 0) != 0;
      // The two flags select different ways of mapping output pixels to input pixels, so only one
      // can hold.
      if (operation.alignCorners && operation.halfPixelCenters) throw ModelFault("resize asks for both aligned corners and half-pixel centres");
    }
    int32_t data = inputs_[0], size = inputs_[1];
    requireComputedInput(data, true);
    // The size is an integer constant given as height, then width. It is not kept as an input of
    // the operation: the output tensor's shape carries it.
    if (!isIntConstant(size) || shapeOf(size) != std::vector<int64_t>{2}) throw ModelFault("resize size " + tensorName(size) + " is not a constant pair of int32");
    const std::vector<float>& newSize = graph_.tensors[size_t(size)].constant;
    int64_t height = checkedRange(int64_t(newSize[0]), 1, kMaxDimension, "resize height");
    int64_t width = checkedRange(int64_t(newSize[1]), 1, kMaxDimension, "resize width");
    requireOutputShape({1, height, width, shapeOf(data)[3]});
    operation.inputs = {data};
  }

  std::vector<StoredTensor> stored_;
  std::vector<OperatorCode> codes_;
  NetworkGraph graph_;
  // defined_ marks tensors that may be read as data: float constants, the graph input and outputs
  // of accepted operators. The other two mark raw constants, which stay undefined.
  std::vector<bool> defined_, halfConstant_, intConstant_;
  std::vector<int32_t> dequantizedInto_;  // per half-precision source: its first DEQUANTIZE's output, or -1
  // A tensor that is another one padded with zeros in its rows and columns,
  // until a convolution takes the padding over or another reader needs it.
  struct PaddedTensor {
    int32_t source;
    Padding padding;
    std::vector<int64_t> shape;
  };
  // Set by addPad for paddings of rows and columns, cleared by materializePadded. While an entry
  // is set, no operation writes that tensor.
  std::vector<std::optional<PaddedTensor>> padded_;
  // The inputs and the output of the operator being added, set by addOperator before it calls the
  // add methods. They hold nothing meaningful between calls.
  std::vector<int32_t> inputs_;
  int32_t output_ = -1;
};

// No output positions: the graph must have exactly one output.
NetworkGraph buildGraph(std::span<const uint8_t> bytes, std::span<const size_t> outputPositions) {
  constexpr size_t kIdentifierOffset = 4;
  constexpr char kIdentifier[] = "TFL3";
  // The size check comes first so that the four identifier bytes at offset 4 can be compared
  // without reading past the end.
  if (bytes.size() < 8 || std::memcmp(bytes.data() + kIdentifierOffset, kIdentifier, 4) != 0) {
    throw ModelFault("not a TFLite model (no TFL3 identifier)");
  }
  Table model = Table::root(bytes);

  std::vector<OperatorCode> codes;
  Vector codeTables = model.vectorField(field::kModelOperatorCodes, 4);
  for (uint32_t i = 0; i < codeTables.size(); ++i) {
    Table code = codeTables.tableAt(i);
    OperatorCode entry;
    // Older files hold the code in a byte; newer ones in an int32 as well.
    entry.builtin = std::max<int32_t>(int8_t(code.uint8Field(field::kCodeDeprecatedBuiltin, 0)),
                                      code.int32Field(field::kCodeBuiltin, 0));
    entry.customName = std::string(code.stringField(field::kCodeCustomName));
    codes.push_back(std::move(entry));
  }

  Vector subgraphs = model.vectorField(field::kModelSubgraphs, 4);
  if (subgraphs.empty()) throw ModelFault("model has no subgraph");
  Table subgraph = subgraphs.tableAt(0);
  Vector buffers = model.vectorField(field::kModelBuffers, 4);

  std::vector<StoredTensor> stored;
  Vector tensors = subgraph.vectorField(field::kSubgraphTensors, 4);
  for (uint32_t i = 0; i < tensors.size(); ++i) {
    Table tensor = tensors.tableAt(i);
    StoredTensor entry;
    entry.type = tensor.uint8Field(field::kTensorType, 0);
    entry.name = std::string(tensor.stringField(field::kTensorName));
    Vector shape = tensor.vectorField(field::kTensorShape, 4);
    if (shape.size() > kMaxRank) throw ModelFault("tensor " + std::to_string(i) + " has " + std::to_string(shape.size()) + " dimensions");
    for (uint32_t d = 0; d < shape.size(); ++d) entry.shape.push_back(shape.int32At(d));
    uint32_t buffer = tensor.uint32Field(field::kTensorBuffer, 0);
    // Buffer 0 stands for a tensor without stored data, as TFLite files use it, so it is accepted
    // even when the buffer list is empty and is never looked up.
    if (buffer >= buffers.size() && buffer != 0) throw ModelFault("tensor " + std::to_string(i) + " refers to buffer " + std::to_string(buffer) + " of " + std::to_string(buffers.size()));
    if (buffer != 0) entry.data = buffers.tableAt(buffer).vectorField(field::kBufferData, 1).bytes(1);
    stored.push_back(std::move(entry));
  }
  if (stored.empty()) throw ModelFault("model has no tensors");

  GraphBuilder builder(std::move(stored), std::move(codes));
  // Checks the range itself, because these indices come from the subgraph and do not pass through
  // the builder's readIndices.
  auto singleIndex = [&](int fieldId, const char* role) {
    Vector indices = subgraph.vectorField(fieldId, 4);
    if (indices.size() != 1) throw ModelFault(std::string("expected one graph ") + role + ", found " + std::to_string(indices.size()));
    int32_t index = indices.int32At(0);
    if (index < 0 || size_t(index) >= builder.tensorCount()) throw ModelFault(std::string("graph ") + role + " index out of range");
    return index;
  };
  builder.setInput(singleIndex(field::kSubgraphInputs, "input"));
  std::vector<int32_t> chosen;
  if (outputPositions.empty()) {
    chosen.push_back(singleIndex(field::kSubgraphOutputs, "output"));
  } else {
    Vector outputs = subgraph.vectorField(field::kSubgraphOutputs, 4);
    for (size_t position : outputPositions) {
      if (position >= outputs.size()) throw ModelFault("the graph has no output " + std::to_string(position));
      const int32_t output = outputs.int32At(uint32_t(position));
      if (output < 0 || size_t(output) >= builder.tensorCount()) throw ModelFault("graph output index out of range");
      chosen.push_back(output);
    }
  }

  Vector operators = subgraph.vectorField(field::kSubgraphOperators, 4);
  if (operators.empty()) throw ModelFault("model has no operators");
  for (uint32_t i = 0; i < operators.size(); ++i) {
    // Adds the operator's number and rethrows the same type, because parseTfliteModel words a
    // corrupt file differently from a well-formed one that cannot be used.
    try {
      builder.addOperator(operators.tableAt(i));
    } catch (const ModelFault& fault) {
      throw ModelFault("operator " + std::to_string(i) + ": " + fault.what());
    } catch (const FlatbufferError& fault) {
      throw FlatbufferError("operator " + std::to_string(i) + ": " + fault.what());
    }
  }
  const int32_t output = chosen.front();
  // Safe to take front() and erase: chosen holds one entry when no position was given, and one for
  // each position otherwise.
  chosen.erase(chosen.begin());
  return builder.finish(output, std::move(chosen));
}

}  // namespace

NetworkGraph parseTfliteModel(std::span<const uint8_t> modelBytes, const std::string& sourceName,
                              std::optional<size_t> outputPosition) {
  if (!outputPosition) return parseTfliteModel(modelBytes, sourceName, std::span<const size_t>());
  // A span over the one value inside the by-value parameter, which lives until the call returns.
  // The empty span above is spelled out with its type so that the span overload is picked.
  return parseTfliteModel(modelBytes, sourceName, std::span<const size_t>(&*outputPosition, 1));
}

// The boundary where internal faults become SegmentationError: damaged FlatBuffer structure in the
// first handler, a readable model that does not fit in the second. Other exceptions, such as a
// failed allocation, pass through.
NetworkGraph parseTfliteModel(std::span<const uint8_t> modelBytes, const std::string& sourceName,
                              std::span<const size_t> outputPositions) {
  try {
    return buildGraph(modelBytes, outputPositions);
  } catch (const FlatbufferError& error) {
    throw SegmentationError("model file " + sourceName + " is truncated or corrupt: " + error.what());
  } catch (const ModelFault& error) {
    throw SegmentationError("model file " + sourceName + " is not a usable segmentation model: " + error.what());
  }
}

NetworkGraph readTfliteModel(const std::filesystem::path& modelFile, std::optional<size_t> outputPosition) {
  if (!outputPosition) return readTfliteModel(modelFile, std::span<const size_t>());
  return readTfliteModel(modelFile, std::span<const size_t>(&*outputPosition, 1));
}

NetworkGraph readTfliteModel(const std::filesystem::path& modelFile, std::span<const size_t> outputPositions) {
  // The bytes need to last only for the parse, since the returned graph holds its own copies of
  // names, shapes and weights.
  const std::vector<uint8_t> bytes = readModelFile(modelFile, "model file");
  return parseTfliteModel(bytes, modelFile.string(), outputPositions);
}

}  // namespace cameo
