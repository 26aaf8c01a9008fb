/*
 * Computes the values of a network with nested loops over flat NHWC float arrays. evaluateAll
 * gives every tensor a slot indexed by its id, fills in the constants and the input, then runs the
 * operations in list order, so an operation has to come after those that produce its inputs. The
 * functions for single operations read input slots and write into an output slot that is already
 * sized and zeroed. Both public functions run the whole graph and then move the wanted slots out.
 */
#include "segmentation/reference_evaluator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace cameo {
namespace {

using Values = std::vector<float>;

// Applied once per output value, after the sum or maximum is complete. A value outside the listed
// enumerators falls through to the last return and passes unchanged.
float activate(float value, Activation activation) {
  switch (activation) {
    case Activation::None: return value;
    case Activation::Relu: return std::max(value, 0.0f);
    case Activation::ReluMinus1To1: return std::clamp(value, -1.0f, 1.0f);
    case Activation::Relu6: return std::clamp(value, 0.0f, 6.0f);
  }
  return value;
}

struct Dims {
  int64_t height, width, channels;
};

// Takes the shape as [N, H, W, C] and drops N, so the tensor needs four dimensions and the loops
// below handle a single image.
Dims imageDims(const TensorInfo& tensor) { return {tensor.shape[1], tensor.shape[2], tensor.shape[3]}; }

// Gathers: each output value starts from its channel's bias and adds the weighted inputs under the
// kernel. The sum is kept in double so that little rounding builds up before the result is
// narrowed to float.
void convolution(const Operation& op, const Values& in, Dims inDims, const Values& filter, const Values& bias,
                 Values& out, Dims outDims, bool depthwise) {
  for (int64_t oy = 0; oy < outDims.height; ++oy) {
    for (int64_t ox = 0; ox < outDims.width; ++ox) {
      for (int64_t oc = 0; oc < outDims.channels; ++oc) {
        double sum = bias[size_t(oc)];
        for (int64_t ky = 0; ky < op.kernelHeight; ++ky) {
          // With stride 2, padding.top 1 and dilation 1, output row 3 and kernel row 0 read input
          // row 3 * 2 - 1 + 0 = 5.
          int64_t iy = oy * op.strideHeight - op.padding.top + ky * op.dilationHeight;
          // Skipping a row outside the image has the same effect as reading zeros there. Output
          // row 0 with padding.top 1 starts at row -1.
          if (iy < 0 || iy >= inDims.height) continue;
          for (int64_t kx = 0; kx < op.kernelWidth; ++kx) {
            int64_t ix = ox * op.strideWidth - op.padding.left + kx * op.dilationWidth;
            if (ix < 0 || ix >= inDims.width) continue;
            const float* pixel = &in[size_t((iy * inDims.width + ix) * inDims.channels)];
            // With depthMultiplier 2, output channels 0 and 1 read input channel 0, and channels 2
            // and 3 read input channel 1. One input channel feeds each output, so this branch
            // needs no inner channel loop.
            if (depthwise) {
              // filter [1, KH, KW, C*M]; output channel oc reads input channel oc / M.
              sum += double(pixel[oc / op.depthMultiplier]) *
                     filter[size_t((ky * op.kernelWidth + kx) * outDims.channels + oc)];
            } else {
              // filter [O, KH, KW, I]
              const float* weights = &filter[size_t(((oc * op.kernelHeight + ky) * op.kernelWidth + kx) * inDims.channels)];
              for (int64_t ic = 0; ic < inDims.channels; ++ic) sum += double(pixel[ic]) * weights[ic];
            }
          }
        }
        out[size_t((oy * outDims.width + ox) * outDims.channels + oc)] = activate(float(sum), op.activation);
      }
    }
  }
}

// Every input pixel adds its kernel-sized patch to the output, one stride
// apart; the padding rows and columns are cut from the top and left.
void transposedConvolution(const Operation& op, const Values& in, Dims inDims, const Values& filter,
                           const Values& bias, Values& out, Dims outDims) {
  // Patches overlap when the kernel is larger than the stride, so totals build up in a separate
  // double array. The activation waits until all input pixels are in, because clamping a partial
  // sum would change the result.
  std::vector<double> sums(out.size());
  // Channels are the last axis, so the remainder is the channel: with 3 channels, element 7 starts
  // from bias 1.
  for (size_t i = 0; i < sums.size(); ++i) sums[i] = bias[i % size_t(outDims.channels)];
  for (int64_t iy = 0; iy < inDims.height; ++iy) {
    for (int64_t ix = 0; ix < inDims.width; ++ix) {
      const float* pixel = &in[size_t((iy * inDims.width + ix) * inDims.channels)];
      for (int64_t ky = 0; ky < op.kernelHeight; ++ky) {
        // With stride 2 and padding.top 1, input row 0 and kernel row 0 land on row -1 and are
        // dropped, while kernel row 1 lands on output row 0. Dilation plays no part here.
        int64_t oy = iy * op.strideHeight + ky - op.padding.top;
        if (oy < 0 || oy >= outDims.height) continue;
        for (int64_t kx = 0; kx < op.kernelWidth; ++kx) {
          int64_t ox = ix * op.strideWidth + kx - op.padding.left;
          if (ox < 0 || ox >= outDims.width) continue;
          for (int64_t oc = 0; oc < outDims.channels; ++oc) {
            const float* weights = &filter[size_t(((oc * op.kernelHeight + ky) * op.kernelWidth + kx) * inDims.channels)];
            double sum = 0;
            for (int64_t ic = 0; ic < inDims.channels; ++ic) sum += double(pixel[ic]) * weights[ic];
            sums[size_t((oy * outDims.width + ox) * outDims.channels + oc)] += sum;
          }
        }
      }
    }
  }
  for (size_t i = 0; i < out.size(); ++i) out[i] = activate(float(sums[i]), op.activation);
}

// Neither padding nor dilation is applied and indices are not checked, so each window must lie
// wholly inside the input. The divisor is the full kernel area.
void averagePool(const Operation& op, const Values& in, Dims inDims, Values& out, Dims outDims) {
  for (int64_t oy = 0; oy < outDims.height; ++oy) {
    for (int64_t ox = 0; ox < outDims.width; ++ox) {
      for (int64_t c = 0; c < outDims.channels; ++c) {
        double sum = 0;
        for (int64_t ky = 0; ky < op.kernelHeight; ++ky) {
          for (int64_t kx = 0; kx < op.kernelWidth; ++kx) {
            int64_t iy = oy * op.strideHeight + ky, ix = ox * op.strideWidth + kx;
            sum += in[size_t((iy * inDims.width + ix) * inDims.channels + c)];
          }
        }
        out[size_t((oy * outDims.width + ox) * outDims.channels + c)] =
            activate(float(sum / double(op.kernelHeight * op.kernelWidth)), op.activation);
      }
    }
  }
}

// Elementwise with broadcasting over shapes aligned on the right.
void elementwise(const Operation& op, const TensorInfo& aInfo, const Values& a, const TensorInfo& bInfo,
                 const Values& b, const TensorInfo& outInfo, Values& out) {
  constexpr size_t kRank = 4;
  // Puts ones in front until the rank is 4, so [3] becomes [1, 1, 1, 3]. The subtraction is
  // unsigned, so shapes must not have more than four dimensions.
  auto padded = [](const std::vector<int64_t>& shape) {
    std::vector<int64_t> result(kRank - shape.size(), 1);
    result.insert(result.end(), shape.begin(), shape.end());
    return result;
  };
  std::vector<int64_t> aShape = padded(aInfo.shape), bShape = padded(bInfo.shape), outShape = padded(outInfo.shape);
  int64_t index[kRank];
  for (int64_t flat = 0; flat < int64_t(out.size()); ++flat) {
    int64_t rest = flat;
    // Peels the output position off from the last axis. For outShape [1, 2, 2, 3], element 7 gives
    // 7 % 3 = 1, then 2 % 2 = 0, then 1 % 2 = 1, so index is [0, 1, 0, 1].
    for (size_t d = kRank; d-- > 0;) {
      index[d] = rest % outShape[d];
      rest /= outShape[d];
    }
    int64_t aFlat = 0, bFlat = 0;
    for (size_t d = 0; d < kRank; ++d) {
      // An axis of size 1 keeps index 0, which repeats its one value along the output. With the
      // index above, an operand of shape [1, 1, 1, 3] is read at element 1.
      aFlat = aFlat * aShape[d] + (aShape[d] == 1 ? 0 : index[d]);
      bFlat = bFlat * bShape[d] + (bShape[d] == 1 ? 0 : index[d]);
    }
    float x = a[size_t(aFlat)], y = b[size_t(bFlat)];
    out[size_t(flat)] = activate(op.kind == OpKind::Add ? x + y : x * y, op.activation);
  }
}

// Source coordinate of output pixel `o` along one axis, per the resize's mode.
double resizeSource(const Operation& op, int64_t o, int64_t inSize, int64_t outSize) {
  // Ends map to ends: from 4 to 7 samples, output 6 reads 6 * 3 / 6 = 3. A single output sample
  // reads coordinate 0, which avoids a division by zero. This mode wins if both flags are set.
  if (op.alignCorners) return outSize > 1 ? double(o) * double(inSize - 1) / double(outSize - 1) : 0.0;
  double scale = double(inSize) / double(outSize);
  // From 2 to 4 samples the scale is 0.5. Half-pixel mode maps outputs 0 and 1 to -0.25 and 0.25,
  // the plain mode to 0 and 0.5.
  return op.halfPixelCenters ? (double(o) + 0.5) * scale - 0.5 : double(o) * scale;
}

// Blends four neighbours, first along each of two rows and then between the rows. op.activation is
// not applied.
void resizeBilinear(const Operation& op, const Values& in, Dims inDims, Values& out, Dims outDims) {
  for (int64_t oy = 0; oy < outDims.height; ++oy) {
    double sy = resizeSource(op, oy, inDims.height, outDims.height);
    // floor rather than a plain cast, which would turn -0.25 into row 0 with a negative weight.
    // floor gives row -1 with weight 0.75, and the clamps then make both neighbours row 0, so the
    // edge repeats.
    int64_t y0 = int64_t(std::floor(sy));
    double fy = sy - double(y0);
    int64_t ya = std::clamp<int64_t>(y0, 0, inDims.height - 1), yb = std::clamp<int64_t>(y0 + 1, 0, inDims.height - 1);
    for (int64_t ox = 0; ox < outDims.width; ++ox) {
      double sx = resizeSource(op, ox, inDims.width, outDims.width);
      int64_t x0 = int64_t(std::floor(sx));
      double fx = sx - double(x0);
      int64_t xa = std::clamp<int64_t>(x0, 0, inDims.width - 1), xb = std::clamp<int64_t>(x0 + 1, 0, inDims.width - 1);
      for (int64_t c = 0; c < outDims.channels; ++c) {
        auto at = [&](int64_t y, int64_t x) { return double(in[size_t((y * inDims.width + x) * inDims.channels + c)]); };
        double top = at(ya, xa) + (at(ya, xb) - at(ya, xa)) * fx;
        double bottom = at(yb, xa) + (at(yb, xb) - at(yb, xa)) * fx;
        out[size_t((oy * outDims.width + ox) * outDims.channels + c)] = float(top + (bottom - top) * fy);
      }
    }
  }
}

// Padding rows and columns are skipped, so they never win the maximum.
void maxPool(const Operation& op, const Values& in, Dims inDims, Values& out, Dims outDims) {
  for (int64_t oy = 0; oy < outDims.height; ++oy) {
    for (int64_t ox = 0; ox < outDims.width; ++ox) {
      for (int64_t c = 0; c < outDims.channels; ++c) {
        // A window that lies wholly in padding leaves minus infinity here, which then goes through
        // the activation.
        float best = -std::numeric_limits<float>::infinity();
        for (int64_t ky = 0; ky < op.kernelHeight; ++ky) {
          int64_t iy = oy * op.strideHeight - op.padding.top + ky;
          if (iy < 0 || iy >= inDims.height) continue;
          for (int64_t kx = 0; kx < op.kernelWidth; ++kx) {
            int64_t ix = ox * op.strideWidth - op.padding.left + kx;
            if (ix < 0 || ix >= inDims.width) continue;
            best = std::max(best, in[size_t((iy * inDims.width + ix) * inDims.channels + c)]);
          }
        }
        out[size_t((oy * outDims.width + ox) * outDims.channels + c)] = activate(best, op.activation);
      }
    }
  }
}

// Rows of the output are the inputs' rows side by side: the shape splits
// into the part before the axis (outer), the axis, and the rest (inner).
void concat(const Operation& op, const std::vector<Values>& values, const NetworkGraph& graph, Values& out) {
  const auto& outShape = graph.tensors[size_t(op.output)].shape;
  int64_t outer = 1, inner = 1;
  // For shape [1, 4, 5, 6] and axis 2, outer is 1 * 4 = 4 and inner is 6.
  for (int32_t d = 0; d < op.concatAxis; ++d) outer *= outShape[size_t(d)];
  for (size_t d = size_t(op.concatAxis) + 1; d < outShape.size(); ++d) inner *= outShape[d];
  size_t position = 0;
  for (int64_t o = 0; o < outer; ++o) {
    for (int32_t input : op.inputs) {
      // run is how many consecutive values an input gives per outer step, so its block o starts at
      // o * run. Joining 2 and 3 channels on the last axis alternates runs of 2 and 3 values.
      const int64_t run = graph.tensors[size_t(input)].shape[size_t(op.concatAxis)] * inner;
      const Values& source = values[size_t(input)];
      for (int64_t i = 0; i < run; ++i) out[position++] = source[size_t(o * run + i)];
    }
  }
}

// The output starts as zeros; each input pixel's channels go to their place.
void pad(const Operation& op, const Values& in, Dims inDims, Values& out, Dims outDims) {
  for (int64_t y = 0; y < inDims.height; ++y) {
    for (int64_t x = 0; x < inDims.width; ++x) {
      // Leading offsets are enough: rows, columns and channels behind the input exist because
      // outDims is larger, and they keep their zeros.
      const int64_t oy = y + op.padding.top, ox = x + op.padding.left;
      for (int64_t c = 0; c < inDims.channels; ++c) {
        out[size_t((oy * outDims.width + ox) * outDims.channels + op.padChannelsBefore + c)] =
            in[size_t((y * inDims.width + x) * inDims.channels + c)];
      }
    }
  }
}

// Every tensor's values after one run.
std::vector<Values> evaluateAll(const NetworkGraph& graph, std::span<const float> input) {
  // The outer vector keeps this size from here on, so the references to its slots taken below stay
  // valid.
  std::vector<Values> values(graph.tensors.size());
  for (size_t i = 0; i < graph.tensors.size(); ++i) {
    if (graph.tensors[i].isConstant) values[i] = graph.tensors[i].constant;
  }
  const TensorInfo& inputInfo = graph.tensors[size_t(graph.inputTensor)];
  if (int64_t(input.size()) != inputInfo.elementCount()) throw std::invalid_argument("input size does not match the graph input");
  values[size_t(graph.inputTensor)].assign(input.begin(), input.end());

  for (const Operation& op : graph.operations) {
    const TensorInfo& outInfo = graph.tensors[size_t(op.output)];
    Values& out = values[size_t(op.output)];
    // pad relies on the zeros, as it writes just part of its output. An operation must not use one
    // of its inputs as its output, since that slot would be cleared before it is read.
    out.assign(size_t(outInfo.elementCount()), 0.0f);
    // The first input is looked up for all kinds, so an operation needs at least one.
    const TensorInfo& inInfo = graph.tensors[size_t(op.inputs[0])];
    const Values& in = values[size_t(op.inputs[0])];
    switch (op.kind) {
      case OpKind::Conv2d:
      case OpKind::DepthwiseConv2d:
        convolution(op, in, imageDims(inInfo), values[size_t(op.inputs[1])], values[size_t(op.inputs[2])], out,
                    imageDims(outInfo), op.kind == OpKind::DepthwiseConv2d);
        break;
      case OpKind::TransposedConv2d:
        transposedConvolution(op, in, imageDims(inInfo), values[size_t(op.inputs[1])], values[size_t(op.inputs[2])],
                              out, imageDims(outInfo));
        break;
      case OpKind::AveragePool2d: averagePool(op, in, imageDims(inInfo), out, imageDims(outInfo)); break;
      case OpKind::Add:
      case OpKind::Multiply:
        elementwise(op, inInfo, in, graph.tensors[size_t(op.inputs[1])], values[size_t(op.inputs[1])], outInfo, out);
        break;
      case OpKind::Relu:
        for (size_t i = 0; i < out.size(); ++i) out[i] = std::max(in[i], 0.0f);
        break;
      case OpKind::HardSwish:
        // The result is 0 at -3 and below and the input itself at 3 and above. In between, 1 gives
        // 1 * 4 / 6 = 0.667.
        for (size_t i = 0; i < out.size(); ++i) out[i] = in[i] * std::clamp(in[i] + 3.0f, 0.0f, 6.0f) / 6.0f;
        break;
      case OpKind::Logistic:
        for (size_t i = 0; i < out.size(); ++i) out[i] = float(1.0 / (1.0 + std::exp(-double(in[i]))));
        break;
      case OpKind::ResizeBilinear: resizeBilinear(op, in, imageDims(inInfo), out, imageDims(outInfo)); break;
      case OpKind::LeakyRelu:
        for (size_t i = 0; i < out.size(); ++i) out[i] = in[i] < 0 ? in[i] * op.leakyAlpha : in[i];
        break;
      case OpKind::MaxPool2d: maxPool(op, in, imageDims(inInfo), out, imageDims(outInfo)); break;
      case OpKind::Concat: concat(op, values, graph, out); break;
      // A new shape leaves the order of the values as it is, so a copy is enough.
      case OpKind::Reshape: out = in; break;
      case OpKind::Pad: pad(op, in, imageDims(inInfo), out, imageDims(outInfo)); break;
    }
  }
  return values;
}

}  // namespace

std::vector<float> evaluateReference(const NetworkGraph& graph, std::span<const float> input) {
  // The slots are a temporary here, so the wanted one can be moved out while the rest are dropped.
  return std::move(evaluateAll(graph, input)[size_t(graph.outputTensor)]);
}

std::vector<std::vector<float>> evaluateReferenceOutputs(const NetworkGraph& graph, std::span<const float> input) {
  std::vector<Values> values = evaluateAll(graph, input);
  // Moving empties a slot, so outputTensor and the entries of moreOutputTensors have to be
  // distinct ids.
  std::vector<std::vector<float>> outputs{std::move(values[size_t(graph.outputTensor)])};
  for (int32_t more : graph.moreOutputTensors) outputs.push_back(std::move(values[size_t(more)]));
  return outputs;
}

}  // namespace cameo
