// NetworkGraph: the segmentation network as read from its model file, in our
// own terms, independent of any inference library. Tensors are NHWC float32;
// constants (weights, biases) are already float32. Operations are in an order
// where every input is a constant, the graph input, or the output of an
// earlier operation, and every shape has been checked against the operation,
// so an evaluator may index tensors by their shapes without further checks.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace cameo {

// Activation clamped onto an operation's output.
enum class Activation { None, Relu, ReluMinus1To1, Relu6 };

enum class OpKind {
  Conv2d,           // inputs: data, filter [O,KH,KW,I], bias [O]
  DepthwiseConv2d,  // inputs: data, filter [1,KH,KW,I*multiplier], bias
  TransposedConv2d, // inputs: data, filter [O,KH,KW,I], bias [O]
  AveragePool2d,    // inputs: data
  Add,              // inputs: a, b (broadcast where a dimension is 1)
  Multiply,         // inputs: a, b (broadcast where a dimension is 1)
  Relu,             // inputs: data
  HardSwish,        // inputs: data
  Logistic,         // inputs: data
  ResizeBilinear,   // inputs: data; the output size is the output's shape
  LeakyRelu,        // inputs: data; x < 0 becomes leakyAlpha * x
  MaxPool2d,        // inputs: data; padding never wins the maximum
  Concat,           // inputs: 2 to 4 tensors joined along concatAxis
  Reshape,          // inputs: data; same elements, the output's shape
  Pad,              // inputs: data [1,H,W,C]; zeros around it (padding, padChannelsBefore/After)
};

const char* opKindName(OpKind kind);

// Explicit padding in pixels. For convolutions and pooling it is implicit
// zero padding around the input; for the transposed convolution it is the
// number of rows and columns trimmed off the full output; for a pad, the rows
// and columns of zeros added around the data.
struct Padding {
  int64_t top = 0, left = 0, bottom = 0, right = 0;
};

struct Operation {
  OpKind kind = OpKind::Relu;
  std::vector<int32_t> inputs;  // tensor indices
  int32_t output = -1;          // tensor index
  int64_t strideHeight = 1, strideWidth = 1;
  int64_t dilationHeight = 1, dilationWidth = 1;
  int64_t kernelHeight = 1, kernelWidth = 1;  // pooling window
  int64_t depthMultiplier = 1;
  // Extra output rows and columns of a transposed convolution, past the
  // last full stride (only when the kernel is smaller than the stride).
  int64_t adjustmentHeight = 0, adjustmentWidth = 0;
  Padding padding;
  Activation activation = Activation::None;
  bool alignCorners = false;     // resize: corner pixels map onto corner pixels
  bool halfPixelCenters = false; // resize: sample at pixel centres
  float leakyAlpha = 0;          // leaky ReLU: slope below zero
  int32_t concatAxis = 0;        // concat: axis of the output's shape
  // Pad: channels of zeros added before and after the data's own (a residual
  // addition whose channel count grows adds its narrower input padded so).
  int64_t padChannelsBefore = 0, padChannelsAfter = 0;
};

struct TensorInfo {
  std::string name;
  std::vector<int64_t> shape;   // NHWC for images, [N] for biases
  bool isConstant = false;
  std::vector<float> constant;  // the values, when isConstant
  int64_t elementCount() const;
};

// A shape as messages print it: "[1,256,256,3]".
std::string describeShape(const std::vector<int64_t>& shape);

struct NetworkGraph {
  std::vector<TensorInfo> tensors;
  std::vector<Operation> operations;
  int32_t inputTensor = -1;
  int32_t outputTensor = -1;
  // Further outputs computed by the same run, for a many-output network read
  // for several of its heads at once (they share the work before them).
  std::vector<int32_t> moreOutputTensors;
};

}  // namespace cameo
