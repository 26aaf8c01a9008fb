/*
 * Gives messages readable names for operations and shapes, and counts a tensor's values from its
 * shape.
 */
#include "segmentation/network_graph.h"

namespace cameo {

const char* opKindName(OpKind kind) {
  switch (kind) {
    case OpKind::Conv2d: return "CONV_2D";
    case OpKind::DepthwiseConv2d: return "DEPTHWISE_CONV_2D";
    case OpKind::TransposedConv2d: return "Convolution2DTransposeBias";
    case OpKind::AveragePool2d: return "AVERAGE_POOL_2D";
    case OpKind::Add: return "ADD";
    case OpKind::Multiply: return "MUL";
    case OpKind::Relu: return "RELU";
    case OpKind::HardSwish: return "HARD_SWISH";
    case OpKind::Logistic: return "LOGISTIC";
    case OpKind::ResizeBilinear: return "RESIZE_BILINEAR";
    case OpKind::LeakyRelu: return "LEAKY_RELU";
    case OpKind::MaxPool2d: return "MAX_POOL_2D";
    case OpKind::Concat: return "CONCATENATION";
    case OpKind::Reshape: return "RESHAPE";
    case OpKind::Pad: return "PAD";
  }
  // With no default case, a compiler can warn when a new kind lacks a name; this line serves
  // values outside the enum.
  return "unknown";
}

int64_t TensorInfo::elementCount() const {
  // Starting at 1 makes an empty shape count as one scalar; a zero dimension makes the count 0,
  // and [1,2,2,3] gives 12.
  int64_t count = 1;
  for (int64_t dimension : shape) count *= dimension;
  return count;
}

std::string describeShape(const std::vector<int64_t>& shape) {
  std::string text = "[";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) text += ',';
    text += std::to_string(shape[i]);
  }
  text += ']';
  return text;
}

}  // namespace cameo
