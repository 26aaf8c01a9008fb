/*
 * Converts a TensorFlow.js graph model, a JSON topology plus binary weight files, into a
 * NetworkGraph whose one output is a table of detection rows. Lowering::run indexes the nodes,
 * decodes the weights, and then asks valueOf for each signature output. valueOf recurses through a
 * node's inputs and lower translates the node once, so an operation joins graph_ after those that
 * feed it. Transposes, pads and head splits add no operation; they change the Value that describes
 * a tensor, and the consumer takes that into account. assemble finally lays the heads end to end
 * and moves graph_ out, so a Lowering serves one run.
 */
#include "segmentation/tfjs_reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <set>

#include <nlohmann/json.hpp>

#include "segmentation/half_float.h"
#include "segmentation/model_location.h"
#include "segmentation/segmentation_error.h"

namespace cameo {
namespace {

using Json = nlohmann::json;

// Far above any real detector, low enough that sizes cannot overflow.
constexpr int64_t kMaxElements = int64_t(1) << 27;
// Works together with kMaxElements: shapeFrom multiplies a count of at most 2^27 by a dimension of
// at most 2^20, so the product stays below 2^48 until the check refuses it.
constexpr int64_t kMaxDimension = int64_t(1) << 20;
// Also limits list attributes and the integer vectors sparseToDense builds.
constexpr size_t kMaxRank = 6;
// Per side and per axis, as written in the model; what SAME adds later is not held to it.
constexpr int64_t kMaxPadding = 64;
// Caps strides and dilations too, so a dilated window spans at most (64 - 1) * 64 + 1 = 4033
// pixels.
constexpr int64_t kMaxKernel = 64;
constexpr size_t kMaxDepth = 4096;  // nesting of the graph walk
// Attribute strings are stored base64-encoded in the JSON.
constexpr std::string_view kValid = "VkFMSUQ=", kSame = "U0FNRQ==", kNhwc = "TkhXQw==";

// What the walk knows about one node output. The kind decides which fields have a meaning, so
// check it before reading them. An activation's shape is the graph's view and may differ from the
// tensor in memory: a channels-first image [1,3,320,256] with stored {0,3,1,2} is the tensor
// [1,320,256,3].
struct Value {
  enum class Kind { Ints, Floats, Activation, Padded, HeadPart };
  Kind kind = Kind::Ints;
  std::vector<int64_t> shape;  // as the graph sees it
  // Flattened with the last axis running fastest, so paddings of shape [4,2] keep axis a at 2a and
  // 2a + 1.
  std::vector<int64_t> ints;
  // Shared, not copied: a weight passes through several Values on its way
  // into the graph, and the detector's weights come to some 15 MB.
  std::shared_ptr<const std::vector<float>> floats;
  // Activation (and the source of Padded / HeadPart): the stored tensor and,
  // for each of the graph's axes, the stored axis it is.
  int32_t tensor = -1;
  std::vector<int> stored;
  // Activation made by a convolution whose only consumer may take its bias.
  int32_t biasOf = -1;  // operation index
  // Padded: padding per stored axis (before, after) and the fill value.
  std::vector<std::array<int64_t, 2>> padding;
  float padValue = 0;
  // HeadPart: a channel slice of a head activation on its way to an output.
  int64_t partOffset = 0, partChannels = 0;
  // Set when a Sigmoid was applied to this slice; no operation runs for it, and the flag travels
  // to the result's rowParts instead.
  bool logistic = false;
  // 0 split off, 1 reshaped to [1,C,cells], 2 transposed to [1,cells,C],
  // 3 passed to an output.
  int stage = 0;
};

// An empty shape is a scalar and counts 1; a zero dimension makes the count 0.
int64_t elementCount(const std::vector<int64_t>& shape) {
  int64_t count = 1;
  for (int64_t d : shape) count *= d;  // each dimension and the product are bounded by the callers
  return count;
}

// Tensors and operations are named by index, not by pointer, because both vectors grow during the
// walk. The model, the weight source and the name are held by reference and must outlive the
// object.
class Lowering {
 public:
  Lowering(const Json& model, const WeightFileSource& weightFile, const std::string& sourceName)
      : model_(model), weightFile_(weightFile), source_(sourceName) {}

  // The order matters: nodes and weights have to be known before the first valueOf call, and every
  // output has to be resolved before assemble can check that the heads are complete.
  TfjsDetectionNetwork run() {
    if (!model_.is_object()) fail("is not a JSON object");
    const Json& topology = member(model_, "modelTopology");
    const Json& nodes = member(topology, "node");
    if (!nodes.is_array() || nodes.empty()) fail("has no graph nodes");
    for (size_t i = 0; i < nodes.size(); ++i) {
      const Json& node = nodes[i];
      if (!node.is_object()) fail("node " + std::to_string(i) + " is not an object");
      std::string name = text(member(node, "name"), "node name");
      // References go by name, so a duplicate would be ambiguous. The map keeps pointers into
      // model_, which must not change while they are in use.
      if (!nodesByName_.emplace(name, &node).second) fail("has two nodes named \"" + name + "\"");
    }
    // Has to come before the walk, because a Const node finds its data by name in weights_.
    readWeights();

    const Json& outputs = member(member(model_, "signature"), "outputs");
    if (!outputs.is_object() || outputs.empty()) fail("names no outputs");
    std::vector<Value> heads;
    for (const auto& [key, output] : outputs.items()) {
      // Pulls in everything this output depends on. Nodes that no output reaches are never
      // lowered, so an unsupported operation among them does no harm.
      Value part = valueOf(text(member(output, "name"), "output name"), 0);
      if (part.kind != Value::Kind::HeadPart || part.stage != 3) {
        fail("output \"" + key + "\" is not a per-cell re-layout of a head (Identity of Transpose of Reshape)");
      }
      heads.push_back(part);
    }
    return assemble(heads);
  }

 private:
  // Callers pass the rest of a sentence that begins with the model file's name, such as "has no
  // input".
  [[noreturn]] void fail(const std::string& what) const { throw SegmentationError("model file " + source_ + " " + what); }

  // Returns a reference into the parsed model, not a copy, and turns a missing key into an error
  // that names it.
  const Json& member(const Json& object, const char* key) const {
    if (!object.is_object()) fail(std::string("has a non-object where \"") + key + "\" is expected");
    auto it = object.find(key);
    if (it == object.end()) fail(std::string("lacks \"") + key + "\"");
    return *it;
  }

  std::string text(const Json& value, const std::string& what) const {
    if (!value.is_string()) fail("has a " + what + " that is not a string");
    return value.get<std::string>();
  }

  // Integers appear as JSON numbers or as decimal strings.
  int64_t integer(const Json& value, const std::string& what) const {
    if (value.is_number_integer()) return value.get<int64_t>();
    if (value.is_string()) {
      const std::string s = value.get<std::string>();
      // At most 18 characters are accepted and int64_t holds any 18-digit number, so stoll cannot
      // overflow. A minus sign may stand only in front: "-12" passes, "1-2" and "-" are refused.
      if (!s.empty() && s.size() < 19 && s.find_first_not_of("-0123456789") == std::string::npos &&
          s.find('-', 1) == std::string::npos && s != "-") {
        return std::stoll(s);
      }
    }
    fail("has a " + what + " that is not an integer");
  }

  // ---- weights -------------------------------------------------------------

  void readWeights() {
    const Json& manifest = member(model_, "weightsManifest");
    if (!manifest.is_array()) fail("has a weights manifest that is not a list");
    for (const Json& group : manifest) {
      std::vector<uint8_t> bytes;
      std::string files;
      const Json& paths = member(group, "paths");
      if (!paths.is_array() || paths.empty()) fail("has a weight group without files");
      for (const Json& pathJson : paths) {
        std::string path = text(pathJson, "weight file name");
        // Plain names only: the manifest must not reach outside the model's folder.
        if (path.empty() || path == "." || path == ".." || path.find('/') != std::string::npos ||
            path.find('\\') != std::string::npos || path.find('\0') != std::string::npos) {
          fail("names a weight file \"" + path + "\" outside its folder");
        }
        std::vector<uint8_t> part = weightFile_(path);
        // The files of a group form one run of bytes, in the order listed, so a weight may begin
        // in one file and end in the next. The first file is moved rather than copied.
        if (bytes.empty()) {
          bytes = std::move(part);
        } else {
          bytes.insert(bytes.end(), part.begin(), part.end());
        }
        files += (files.empty() ? "" : "+") + path;
      }
      // Entries carry no position of their own: each weight starts where the previous one ended,
      // so the list order decides what every weight reads.
      size_t offset = 0;
      const Json& weights = member(group, "weights");
      if (!weights.is_array()) fail("has a weight list that is not a list");
      for (const Json& entry : weights) offset = readWeight(entry, bytes, offset, files);
      // Leftover bytes mean that the manifest and the files disagree, in which case the weights
      // could have been read from the wrong places.
      if (offset != bytes.size()) {
        fail("expects " + std::to_string(offset) + " bytes of weights in " + files + ", which holds " +
             std::to_string(bytes.size()));
      }
    }
  }

  std::vector<int64_t> shapeFrom(const Json& dims, const std::string& what) const {
    if (!dims.is_array() || dims.size() > kMaxRank) fail("has a bad shape for " + what);
    std::vector<int64_t> shape;
    // Starts at 1 so that an empty list, a scalar, counts as one element. A zero dimension is
    // allowed here, since a constant may be an empty list.
    int64_t count = 1;
    for (const Json& d : dims) {
      int64_t size = integer(d, "dimension of " + what);
      if (size < 0 || size > kMaxDimension) fail("has a dimension " + std::to_string(size) + " in " + what);
      shape.push_back(size);
      count *= size;
      // Checked after each factor, not at the end, so the product cannot overflow on the way.
      if (count > kMaxElements) fail("has too many elements in " + what);
    }
    return shape;
  }

  // Decodes one weight at offset into weights_ and returns the offset just past it, which the
  // caller hands to the next entry.
  size_t readWeight(const Json& entry, const std::vector<uint8_t>& bytes, size_t offset, const std::string& files) {
    const std::string name = text(member(entry, "name"), "weight name");
    Value value;
    value.shape = shapeFrom(member(entry, "shape"), "weight \"" + name + "\"");
    const size_t count = size_t(elementCount(value.shape));
    const std::string dtype = text(member(entry, "dtype"), "weight type");
    // dtype is the type the graph sees and stored is the type in the file. They differ only for a
    // quantised weight, for example float32 stored as uint8.
    std::string stored = dtype;
    double scale = 1, minimum = 0;
    if (auto q = entry.find("quantization"); q != entry.end()) {
      stored = text(member(*q, "dtype"), "quantised type of \"" + name + "\"");
      if (dtype != "float32") fail("quantises the non-float weight \"" + name + "\"");
      if (stored == "uint8" || stored == "uint16") {
        const Json& s = member(*q, "scale");
        const Json& m = member(*q, "min");
        if (!s.is_number() || !m.is_number()) fail("has a bad quantisation for \"" + name + "\"");
        scale = s.get<double>();
        minimum = m.get<double>();
      } else if (stored != "float16") {
        fail("quantises \"" + name + "\" as unsupported " + stored);
      }
    }
    // Bytes per element in the file. Unknown types fall through to 4 here but are refused by the
    // next check, before the width is used.
    const size_t width = stored == "uint8" ? 1 : (stored == "uint16" || stored == "float16") ? 2 : 4;
    if (stored != "uint8" && stored != "uint16" && stored != "float16" && stored != "float32" && stored != "int32") {
      fail("has weight \"" + name + "\" of unsupported type " + stored);
    }
    // Dividing the bytes left avoids multiplying an unchecked count: with 10 bytes left and a
    // width of 4, two elements fit and a count of 3 fails. The first test keeps the subtraction
    // from wrapping below zero.
    if (offset > bytes.size() || count > (bytes.size() - offset) / width) {
      fail("needs weight \"" + name + "\" at bytes " + std::to_string(offset) + ".." +
           std::to_string(offset + count * width) + " of " + files + ", which holds " + std::to_string(bytes.size()));
    }
    const uint8_t* data = bytes.data() + offset;
    if (dtype == "int32") {
      value.kind = Value::Kind::Ints;
      value.ints.resize(count);
      for (size_t i = 0; i < count; ++i) {
        int32_t v;
        // Copied bytewise because weights are packed without alignment: after a 3-byte uint8
        // weight the next value starts at byte 3.
        std::memcpy(&v, data + 4 * i, 4);
        value.ints[i] = v;
      }
    } else if (dtype == "float32") {
      value.kind = Value::Kind::Floats;
      std::vector<float> floats(count);
      // Shared loop for the four encodings; decode(i) yields element i. A NaN is refused here,
      // where the weight's name is still known, since it would spread through everything computed
      // from it.
      auto fill = [&](auto decode) {
        for (size_t i = 0; i < count; ++i) {
          const float v = decode(i);
          if (std::isnan(v)) fail("has a weight \"" + name + "\" that is not a number");
          floats[i] = v;
        }
      };
      if (stored == "float32") {
        fill([&](size_t i) { float v; std::memcpy(&v, data + 4 * i, 4); return v; });
      } else if (stored == "float16") {
        fill([&](size_t i) { uint16_t h; std::memcpy(&h, data + 2 * i, 2); return halfToFloat(h); });
      } else if (stored == "uint8") {
        // Linear dequantisation in double, rounded to float once at the end: with scale 0.5 and
        // minimum -10, the byte 30 becomes 5.
        fill([&](size_t i) { return float(double(data[i]) * scale + minimum); });
      } else {
        // The low byte comes first: the bytes 2, 1 give 2 + 256 = 258 before scaling.
        fill([&](size_t i) { return float(double(uint32_t(data[2 * i] | (data[2 * i + 1] << 8))) * scale + minimum); });
      }
      value.floats = std::make_shared<const std::vector<float>>(std::move(floats));
    } else {
      fail("has weight \"" + name + "\" of unsupported type " + dtype);
    }
    // emplace keeps the first entry, so without this check a repeated name would be ignored
    // silently.
    if (!weights_.emplace(name, std::move(value)).second) fail("lists weight \"" + name + "\" twice");
    return offset + count * width;
  }

  // ---- graph walk ------------------------------------------------------------

  const Json& attr(const Json& node, const char* key) const {
    auto a = node.find("attr");
    if (a == node.end() || !a->is_object()) fail("has node " + node["name"].dump() + " without attributes");
    return member(*a, key);
  }

  // Returns null when the node has no attributes or lacks this one, for attributes that have a
  // default; attr is the strict counterpart.
  const Json* optionalAttr(const Json& node, const char* key) const {
    auto a = node.find("attr");
    if (a == node.end() || !a->is_object()) return nullptr;
    auto it = a->find(key);
    return it == a->end() ? nullptr : &*it;
  }

  std::vector<int64_t> intList(const Json& node, const char* key) const {
    const Json& list = member(member(attr(node, key), "list"), "i");
    if (!list.is_array() || list.size() > kMaxRank) fail(std::string("has a bad list attribute ") + key);
    std::vector<int64_t> values;
    for (const Json& v : list) values.push_back(integer(v, key));
    return values;
  }

  // An absent attribute counts as false, while one that is present but not a boolean is an error.
  bool flag(const Json& node, const char* key) const {
    const Json* a = optionalAttr(node, key);
    if (!a) return false;
    const Json& b = member(*a, "b");
    if (!b.is_boolean()) fail(std::string("has a non-boolean ") + key);
    return b.get<bool>();
  }

  std::string stringAttr(const Json& node, const char* key) const { return text(member(attr(node, key), "s"), key); }

  // The value of input reference "name" or "name:k".
  Value valueOf(const std::string& reference, size_t depth) {
    // The walk is recursive, one level per node on the path from an output, so this bounds the
    // call stack.
    if (depth > kMaxDepth) fail("has a graph nested too deeply");
    std::string name = reference;
    size_t index = 0;
    // Without a suffix the reference means output 0; "split:2" means the third output of the node
    // "split".
    if (auto colon = reference.rfind(':'); colon != std::string::npos) {
      name = reference.substr(0, colon);
      std::string digits = reference.substr(colon + 1);
      if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos) {
        fail("has a bad input reference \"" + reference + "\"");
      }
      index = std::stoul(digits);
    }
    auto found = nodesByName_.find(name);
    if (found == nodesByName_.end()) fail("refers to a missing node \"" + reference + "\"");
    // Each node is lowered once and its outputs are kept. Without this, a node with two consumers
    // would put its operation into the graph twice.
    auto done = values_.find(name);
    if (done == values_.end()) {
      // A name still in visiting_ is being lowered further up the call stack, so meeting it again
      // means the node depends on itself.
      if (!visiting_.insert(name).second) fail("has a cycle through node \"" + name + "\"");
      std::vector<Value> outputs = lower(*found->second, name, depth);
      visiting_.erase(name);
      done = values_.emplace(name, std::move(outputs)).first;
    }
    if (index >= done->second.size()) fail("refers to a missing output \"" + reference + "\"");
    // A copy, so a consumer can change the shape, layout or stage of its Value without touching
    // what other consumers see.
    return done->second[index];
  }

  // Requires exactly count inputs and resolves them in order, so the lowering functions can index
  // them without checking the size.
  std::vector<Value> inputsOf(const Json& node, const std::string& name, size_t count, size_t depth) {
    auto it = node.find("input");
    if (it == node.end() || !it->is_array() || it->size() != count) {
      fail("has node \"" + name + "\" without its " + std::to_string(count) + " inputs");
    }
    std::vector<Value> inputs;
    for (const Json& reference : *it) inputs.push_back(valueOf(text(reference, "input reference"), depth + 1));
    return inputs;
  }

  size_t inputCount(const Json& node) const {
    auto it = node.find("input");
    return it == node.end() || !it->is_array() ? 0 : it->size();
  }

  // Shapes given here are in stored order, not the graph's view. An activation with no elements is
  // refused, unlike a constant.
  int32_t addTensor(const std::string& name, std::vector<int64_t> shape) {
    if (elementCount(shape) > kMaxElements) fail("makes \"" + name + "\" too large: " + describeShape(shape));
    for (int64_t d : shape) {
      if (d <= 0) fail("makes \"" + name + "\" empty: " + describeShape(shape));
    }
    graph_.tensors.push_back(TensorInfo{name, std::move(shape), false, {}});
    return int32_t(graph_.tensors.size() - 1);
  }

  // Makes no checks: the caller must pass as many values as the shape has elements.
  int32_t addConstant(const std::string& name, std::vector<int64_t> shape, std::vector<float> values) {
    graph_.tensors.push_back(TensorInfo{name, std::move(shape), true, std::move(values)});
    return int32_t(graph_.tensors.size() - 1);
  }

  Value activation(int32_t tensor, std::vector<int64_t> shape, std::vector<int> stored) {
    Value v;
    v.kind = Value::Kind::Activation;
    v.tensor = tensor;
    v.shape = std::move(shape);
    v.stored = std::move(stored);
    return v;
  }

  const Value& expect(const Value& v, Value::Kind kind, const std::string& name, const char* what) const {
    if (v.kind != kind) fail("has node \"" + name + "\" with an unsupported " + what);
    return v;
  }

  // True when the graph's view and the stored axes agree, which is the layout convolution, pooling
  // and resizing need.
  static bool channelsLast(const Value& v) { return v.stored == std::vector<int>{0, 1, 2, 3}; }

  // An image activation in NHWC order, possibly padded by a Pad node whose
  // padding the consumer takes over (spatial axes only, with `fill`).
  struct SpatialInput {
    int32_t tensor;
    Padding padding;
    std::vector<int64_t> shape;  // of the unpadded tensor
  };

  // Strips a pending pad from the input and returns it as padding for the consumer's own window.
  // The fill must be what that consumer pads with: 0 for a convolution, minus infinity for a max
  // pool, where a zero border could win over negative values.
  SpatialInput spatialInput(const Value& v, float fill, const std::string& name) const {
    SpatialInput in{};
    const Value* base = &v;
    if (v.shape.size() != 4) fail("gives \"" + name + "\" an input that is not an image");
    if (v.kind == Value::Kind::Padded) {
      if (!(v.padValue == fill || (std::isinf(fill) && std::isinf(v.padValue) && v.padValue < 0))) {
        fail("pads the input of \"" + name + "\" with an unsupported value");
      }
      // A window operation can pad height and width only. Padding is kept by stored axis, so 0 is
      // the batch and 3 the channels in whichever layout the pad was written.
      if (v.padding[0] != std::array<int64_t, 2>{0, 0} || v.padding[3] != std::array<int64_t, 2>{0, 0}) {
        fail("pads the batch or channels of the input of \"" + name + "\"");
      }
      // The order is before-height, before-width, after-height, after-width.
      in.padding = {v.padding[1][0], v.padding[2][0], v.padding[1][1], v.padding[2][1]};
    } else if (v.kind != Value::Kind::Activation) {
      fail("gives \"" + name + "\" an input that is not an image");
    }
    if (base->shape.size() != 4 || !channelsLast(*base)) fail("gives \"" + name + "\" an input not in NHWC order");
    in.tensor = base->tensor;
    // The tensor's own shape, without the pad; v.shape of a padded Value already includes it, and
    // using that would count the padding twice.
    in.shape = graph_.tensors[size_t(base->tensor)].shape;
    return in;
  }

  struct Window {
    int64_t kernelHeight, kernelWidth, strideHeight, strideWidth, dilationHeight = 1, dilationWidth = 1;
  };

  // Applies VALID or SAME and returns the output height and width.
  std::array<int64_t, 2> windowOutput(const Json& node, const std::string& name, const Window& w, SpatialInput& in) const {
    const std::string padding = stringAttr(node, "padding");
    if (const Json* format = optionalAttr(node, "data_format")) {
      // Compared in the encoded form in which the JSON holds it; an absent attribute is taken as
      // NHWC.
      if (text(member(*format, "s"), "data format") != kNhwc) fail("has \"" + name + "\" in a layout other than NHWC");
    }
    for (int64_t v : {w.kernelHeight, w.kernelWidth, w.strideHeight, w.strideWidth, w.dilationHeight, w.dilationWidth}) {
      if (v < 1 || v > kMaxKernel) fail("has \"" + name + "\" with a bad kernel, stride or dilation");
    }
    // Pixels a dilated window covers: a kernel of 3 with dilation 2 spans (3 - 1) * 2 + 1 = 5.
    const int64_t spanH = (w.kernelHeight - 1) * w.dilationHeight + 1, spanW = (w.kernelWidth - 1) * w.dilationWidth + 1;
    if (padding == kSame) {
      // Pads so that the output is size / stride rounded up, with an odd pixel going after. Size
      // 4, stride 2, span 3 gives 2 outputs and 1 pixel in total, so 0 before and 1 after; size 5
      // gives 3 outputs and 1 on each side.
      auto same = [](int64_t size, int64_t stride, int64_t span, int64_t& before, int64_t& after) {
        int64_t out = (size + stride - 1) / stride;
        int64_t total = std::max<int64_t>((out - 1) * stride + span - size, 0);
        before += total / 2;
        after += total - total / 2;
      };
      // The size already includes padding taken over from a Pad node, and SAME adds to it. It is
      // passed by value, so updating top and bottom inside does not disturb the calculation.
      same(in.shape[1] + in.padding.top + in.padding.bottom, w.strideHeight, spanH, in.padding.top, in.padding.bottom);
      same(in.shape[2] + in.padding.left + in.padding.right, w.strideWidth, spanW, in.padding.left, in.padding.right);
    } else if (padding != kValid) {
      fail("has \"" + name + "\" with unsupported padding");
    }
    const int64_t height = in.shape[1] + in.padding.top + in.padding.bottom;
    const int64_t width = in.shape[2] + in.padding.left + in.padding.right;
    // Without this the subtraction below could go negative and give a meaningless output size.
    if (height < spanH || width < spanW) fail("has \"" + name + "\" with a window larger than its input");
    return {(height - spanH) / w.strideHeight + 1, (width - spanW) / w.strideWidth + 1};
  }

  // These attributes list one number per NHWC axis, [1, height, width, 1]; anything but 1 for
  // batch or channels is refused. An optional attribute that is absent gives 1 by 1.
  std::array<int64_t, 2> spatialAttr(const Json& node, const char* key, const std::string& name, bool optional) const {
    if (optional && !optionalAttr(node, key)) return {1, 1};
    std::vector<int64_t> values = intList(node, key);
    if (values.size() != 4 || values[0] != 1 || values[3] != 1) fail("has \"" + name + "\" with a bad " + key);
    return {values[1], values[2]};
  }

  // Translates one node into its list of outputs: one Value for every operation except SplitV,
  // which gives one per part. Inputs are resolved first, so their operations precede this node's
  // in the graph.
  std::vector<Value> lower(const Json& node, const std::string& name, size_t depth) {
    const std::string op = text(member(node, "op"), "operation");
    if (op == "Const") {
      auto w = weights_.find(name);
      if (w == weights_.end()) fail("has constant \"" + name + "\" without weights");
      return {w->second};
    }
    if (op == "Placeholder") return {placeholder(node, name)};
    if (op == "Identity") {
      Value v = inputsOf(node, name, 1, depth)[0];
      if (v.kind == Value::Kind::HeadPart) {
        // For a head slice an Identity marks the end of split, reshape and transpose; run accepts
        // only slices that reached stage 3. Other values pass through unchanged.
        if (v.stage != 2) fail("has output \"" + name + "\" that is not a finished head re-layout");
        v.stage = 3;
      }
      return {v};
    }
    if (op == "Transpose") return {transpose(inputsOf(node, name, 2, depth), name)};
    if (op == "Pad" || op == "PadV2") return {pad(inputsOf(node, name, op == "Pad" ? 2 : 3, depth), name)};
    if (op == "Conv2D") return {convolution(node, inputsOf(node, name, 2, depth), name)};
    if (op == "Add" || op == "AddV2") return {add(inputsOf(node, name, 2, depth), name)};
    if (op == "LeakyRelu" || op == "Sigmoid") return {unary(node, op, inputsOf(node, name, 1, depth)[0], name)};
    if (op == "MaxPool") return {maxPool(node, inputsOf(node, name, 1, depth)[0], name)};
    if (op == "ResizeBilinear") return {resize(node, inputsOf(node, name, 2, depth), name)};
    if (op == "ConcatV2") {
      size_t count = inputCount(node);
      // The last input is the axis, so this allows 2 to 8 tensors to be joined.
      if (count < 3 || count > 9) fail("has concatenation \"" + name + "\" of " + std::to_string(count) + " inputs");
      return {concat(inputsOf(node, name, count, depth), name)};
    }
    if (op == "SparseToDense") return {sparseToDense(inputsOf(node, name, 4, depth), name)};
    if (op == "SplitV") return splitHead(node, inputsOf(node, name, 3, depth), name);
    if (op == "Reshape") return {reshapeHead(inputsOf(node, name, 2, depth), name)};
    fail("uses the unsupported operation " + op + " (node \"" + name + "\")");
  }

  Value placeholder(const Json& node, const std::string& name) {
    if (graph_.inputTensor >= 0) fail("has more than one input");
    const Json& dims = member(member(attr(node, "shape"), "shape"), "dim");
    if (!dims.is_array()) fail("has an input without a shape");
    Json sizes = Json::array();
    for (const Json& d : dims) sizes.push_back(member(d, "size"));
    std::vector<int64_t> shape = shapeFrom(sizes, "input");
    if (shape.size() != 4 || shape[0] != 1) fail("has an input of shape " + describeShape(shape) + ", not one image");
    std::vector<int> stored;
    std::vector<int64_t> storedShape;
    // The input tensor is stored channels last either way. A graph that declares [1,3,H,W] gets a
    // view with stored {0,3,1,2}, so its own transpose to NHWC later costs nothing. If both axes
    // are 3, channels first wins.
    if (shape[1] == 3) {
      stored = {0, 3, 1, 2};
      storedShape = {1, shape[2], shape[3], 3};
    } else if (shape[3] == 3) {
      stored = {0, 1, 2, 3};
      storedShape = shape;
    } else {
      fail("has an input of shape " + describeShape(shape) + ", not a 3-channel image");
    }
    graph_.inputTensor = addTensor(name, storedShape);
    return activation(graph_.inputTensor, shape, stored);
  }

  std::vector<int64_t> permutation(const Value& perm, size_t rank, const std::string& name) const {
    if (perm.kind != Value::Kind::Ints || perm.ints.size() != rank) fail("has \"" + name + "\" with a bad permutation");
    // Sorted, a permutation must read 0, 1, 2 and so on. This rules out repeats and out-of-range
    // axes, so the callers can index with the entries directly.
    std::vector<int64_t> sorted = perm.ints;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < rank; ++i) {
      if (sorted[i] != int64_t(i)) fail("has \"" + name + "\" with a bad permutation");
    }
    return perm.ints;
  }

  // Moves no data: the shape and the stored axes are permuted alike. A view with stored {0,3,1,2}
  // under the permutation {0,2,3,1} becomes {0,1,2,3}, plain NHWC. Padding is kept per stored axis
  // and needs no change.
  Value transpose(const std::vector<Value>& in, const std::string& name) {
    Value v = in[0];
    std::vector<int64_t> perm = permutation(in[1], v.shape.size(), name);
    if (v.kind == Value::Kind::HeadPart) {
      if (v.stage != 1 || perm != std::vector<int64_t>{0, 2, 1}) fail("re-lays a head in an unsupported way at \"" + name + "\"");
      v.stage = 2;
      v.shape = {v.shape[0], v.shape[2], v.shape[1]};
      return v;
    }
    if (v.kind != Value::Kind::Activation && v.kind != Value::Kind::Padded) fail("transposes a constant at \"" + name + "\"");
    std::vector<int64_t> shape(perm.size());
    std::vector<int> stored(perm.size());
    for (size_t i = 0; i < perm.size(); ++i) {
      shape[i] = v.shape[size_t(perm[i])];
      stored[i] = v.stored[size_t(perm[i])];
    }
    v.shape = std::move(shape);
    v.stored = std::move(stored);
    // A constant added from here on would broadcast along a different last axis, so it can no
    // longer be the convolution's bias.
    v.biasOf = -1;
    return v;
  }

  // Adds no operation: the padding is noted for the convolution or pool that follows. Only a plain
  // activation is accepted, so two pads in a row are refused.
  Value pad(const std::vector<Value>& in, const std::string& name) {
    Value v = expect(in[0], Value::Kind::Activation, name, "padded input");
    const Value& paddings = in[1];
    const size_t rank = v.shape.size();
    if (paddings.kind != Value::Kind::Ints || paddings.shape != std::vector<int64_t>{int64_t(rank), 2}) {
      fail("has \"" + name + "\" with bad paddings");
    }
    float fill = 0;
    if (in.size() == 3) {
      if (in[2].kind != Value::Kind::Floats || in[2].floats->size() != 1) fail("has \"" + name + "\" with a bad fill");
      fill = (*in[2].floats)[0];
    }
    v.kind = Value::Kind::Padded;
    v.padValue = fill;
    v.padding.assign(rank, {0, 0});
    for (size_t axis = 0; axis < rank; ++axis) {
      int64_t before = paddings.ints[2 * axis], after = paddings.ints[2 * axis + 1];
      if (before < 0 || after < 0 || before > kMaxPadding || after > kMaxPadding) fail("has \"" + name + "\" with bad paddings");
      // Translated from the graph's axis to the stored one: for a channels-first view, padding on
      // graph axes 2 and 3 lands on stored axes 1 and 2, height and width.
      v.padding[size_t(v.stored[axis])] = {before, after};
      v.shape[axis] += before + after;
    }
    v.biasOf = -1;
    return v;
  }

  Value convolution(const Json& node, const std::vector<Value>& in, const std::string& name) {
    SpatialInput input = spatialInput(in[0], 0.0f, name);
    const Value& filter = expect(in[1], Value::Kind::Floats, name, "filter");
    // The filter's input channels must equal the image's, so grouped convolutions are refused.
    if (filter.shape.size() != 4 || filter.shape[2] != input.shape[3]) {
      fail("has convolution \"" + name + "\" with filter " + describeShape(filter.shape) + " for input " +
           describeShape(input.shape));
    }
    const int64_t kh = filter.shape[0], kw = filter.shape[1], channels = filter.shape[2], outChannels = filter.shape[3];
    auto [sh, sw] = spatialAttr(node, "strides", name, false);
    auto [dh, dw] = spatialAttr(node, "dilations", name, true);
    Window window{kh, kw, sh, sw, dh, dw};
    auto [outH, outW] = windowOutput(node, name, window, input);

    // [KH,KW,I,O] as stored here; the engine wants [O,KH,KW,I].
    const std::vector<float>& stored = *filter.floats;
    std::vector<float> weights(stored.size());
    // Moves the output channel from the fastest axis to the slowest. For a 1 x 1 kernel with 2
    // inputs and 3 outputs, the weight for input 1, output 0 goes from index 1 * 3 + 0 = 3 to 0 *
    // 2 + 1 = 1.
    for (int64_t y = 0; y < kh; ++y)
      for (int64_t x = 0; x < kw; ++x)
        for (int64_t i = 0; i < channels; ++i)
          for (int64_t o = 0; o < outChannels; ++o)
            weights[size_t(((o * kh + y) * kw + x) * channels + i)] =
                stored[size_t(((y * kw + x) * channels + i) * outChannels + o)];
    Operation operation;
    operation.kind = OpKind::Conv2d;
    // The order is input, filter, bias. add finds the bias at index 2 and overwrites these zeros
    // if a constant is added later.
    operation.inputs = {input.tensor, addConstant(name + "/filter", {outChannels, kh, kw, channels}, std::move(weights)),
                        addConstant(name + "/bias", {outChannels}, std::vector<float>(size_t(outChannels), 0.0f))};
    operation.output = addTensor(name, {1, outH, outW, outChannels});
    operation.strideHeight = sh;
    operation.strideWidth = sw;
    operation.dilationHeight = dh;
    operation.dilationWidth = dw;
    operation.kernelHeight = kh;
    operation.kernelWidth = kw;
    operation.padding = input.padding;
    graph_.operations.push_back(operation);
    Value out = activation(operation.output, {1, outH, outW, outChannels}, {0, 1, 2, 3});
    // Folding a constant into the bias changes the convolution's own output, so it is allowed only
    // when nobody else reads that output.
    if (consumers(name) == 1) out.biasOf = int32_t(graph_.operations.size() - 1);
    return out;
  }

  size_t consumers(const std::string& name) {
    // Counted once, on the first call, over the whole node list, including nodes the outputs never
    // reach. A node that uses the same input twice counts twice.
    if (consumerCounts_.empty()) {
      for (const auto& [nodeName, node] : nodesByName_) {
        auto it = node->find("input");
        if (it == node->end() || !it->is_array()) continue;
        for (const Json& reference : *it) {
          if (!reference.is_string()) continue;
          std::string target = reference.get<std::string>();
          // Drops an output suffix, so "split:1" counts towards "split".
          target = target.substr(0, target.rfind(':') == std::string::npos ? target.size() : target.rfind(':'));
          ++consumerCounts_[target];
        }
      }
    }
    return consumerCounts_[name];
  }

  Value add(const std::vector<Value>& in, const std::string& name) {
    const Value& a = in[0];
    const Value& b = in[1];
    if (a.kind == Value::Kind::Ints && b.kind == Value::Kind::Ints) {
      // Shape arithmetic: equal shapes, or a single value added to all.
      const Value& big = a.ints.size() >= b.ints.size() ? a : b;
      // With equal sizes big is a and small is b, told apart by address. A single value is spread
      // over all: [10, 4] plus [3] gives [13, 7].
      const Value& small = &big == &a ? b : a;
      if (small.ints.size() != big.ints.size() && small.ints.size() != 1) fail("adds mismatched shapes at \"" + name + "\"");
      Value sum = big;
      for (size_t i = 0; i < sum.ints.size(); ++i) {
        int64_t x = small.ints[small.ints.size() == 1 ? 0 : i];
        // With both terms limited to 2^27 in size, the sum cannot overflow.
        if (std::abs(x) > kMaxElements || std::abs(sum.ints[i]) > kMaxElements) fail("adds huge integers at \"" + name + "\"");
        sum.ints[i] += x;
      }
      return sum;
    }
    // A per-channel constant after a convolution is its bias.
    for (int side = 0; side < 2; ++side) {
      const Value& data = side ? b : a;
      const Value& constant = side ? a : b;
      if (data.kind == Value::Kind::Activation && constant.kind == Value::Kind::Floats && data.biasOf >= 0) {
        // Writes the constant into a convolution already in the graph. The Add gets neither an
        // operation nor a tensor: its result is the convolution's output tensor.
        Operation& conv = graph_.operations[size_t(data.biasOf)];
        TensorInfo& bias = graph_.tensors[size_t(conv.inputs[2])];
        if (constant.shape != bias.shape) fail("adds a bias of shape " + describeShape(constant.shape) + " at \"" + name + "\"");
        bias.constant = *constant.floats;
        Value out = data;
        // A second constant would overwrite the first instead of adding to it, so the offer is
        // withdrawn and another addition of a constant is refused.
        out.biasOf = -1;
        return out;
      }
    }
    // No broadcasting, and the layouts must match too: equal shapes with different stored axes
    // would pair the wrong elements in memory.
    if (a.kind != Value::Kind::Activation || b.kind != Value::Kind::Activation || a.shape != b.shape ||
        a.stored != b.stored) {
      fail("has addition \"" + name + "\" of unsupported operands");
    }
    Operation operation;
    operation.kind = OpKind::Add;
    operation.inputs = {a.tensor, b.tensor};
    operation.output = addTensor(name, graph_.tensors[size_t(a.tensor)].shape);
    graph_.operations.push_back(operation);
    return activation(operation.output, a.shape, a.stored);
  }

  Value unary(const Json& node, const std::string& op, const Value& in, const std::string& name) {
    if (op == "Sigmoid" && in.kind == Value::Kind::HeadPart) {
      // The Sigmoid of a head slice must come straight after the split and only once. Elsewhere in
      // the graph a Sigmoid becomes a Logistic operation over the whole tensor.
      if (in.stage != 0 || in.logistic) fail("applies a Sigmoid at an unsupported place (\"" + name + "\")");
      Value v = in;
      v.logistic = true;
      return v;
    }
    expect(in, Value::Kind::Activation, name, "input");
    Operation operation;
    if (op == "LeakyRelu") {
      operation.kind = OpKind::LeakyRelu;
      const Json& alpha = member(attr(node, "alpha"), "f");
      if (!alpha.is_number() || !std::isfinite(alpha.get<double>())) fail("has \"" + name + "\" with a bad alpha");
      operation.leakyAlpha = alpha.get<float>();
    } else {
      operation.kind = OpKind::Logistic;
    }
    // Works element by element, so the layout does not matter and the input's view carries over to
    // the output.
    operation.inputs = {in.tensor};
    operation.output = addTensor(name, graph_.tensors[size_t(in.tensor)].shape);
    graph_.operations.push_back(operation);
    return activation(operation.output, in.shape, in.stored);
  }

  Value maxPool(const Json& node, const Value& in, const std::string& name) {
    // Any pad taken over must be filled with minus infinity, so that a border pixel never wins the
    // maximum.
    SpatialInput input = spatialInput(in, -std::numeric_limits<float>::infinity(), name);
    auto [kh, kw] = spatialAttr(node, "ksize", name, false);
    auto [sh, sw] = spatialAttr(node, "strides", name, false);
    auto [outH, outW] = windowOutput(node, name, Window{kh, kw, sh, sw}, input);
    Operation operation;
    operation.kind = OpKind::MaxPool2d;
    operation.inputs = {input.tensor};
    operation.output = addTensor(name, {1, outH, outW, input.shape[3]});
    operation.kernelHeight = kh;
    operation.kernelWidth = kw;
    operation.strideHeight = sh;
    operation.strideWidth = sw;
    operation.padding = input.padding;
    graph_.operations.push_back(operation);
    return activation(operation.output, {1, outH, outW, input.shape[3]}, {0, 1, 2, 3});
  }

  Value resize(const Json& node, const std::vector<Value>& in, const std::string& name) {
    // Requiring a plain activation keeps a pending pad out, because a resize has no window that
    // could take it over.
    SpatialInput input = spatialInput(expect(in[0], Value::Kind::Activation, name, "input"), 0.0f, name);
    const Value& size = in[1];
    if (size.kind != Value::Kind::Ints || size.ints.size() != 2) fail("has \"" + name + "\" with a bad size");
    for (int64_t s : size.ints) {
      if (s < 1 || s > kMaxDimension) fail("has \"" + name + "\" with a bad size");
    }
    Operation operation;
    operation.kind = OpKind::ResizeBilinear;
    operation.alignCorners = flag(node, "align_corners");
    operation.halfPixelCenters = flag(node, "half_pixel_centers");
    if (operation.alignCorners && operation.halfPixelCenters) fail("has \"" + name + "\" with two sampling modes");
    std::vector<int64_t> shape{1, size.ints[0], size.ints[1], input.shape[3]};
    operation.inputs = {input.tensor};
    operation.output = addTensor(name, shape);
    graph_.operations.push_back(operation);
    return activation(operation.output, shape, {0, 1, 2, 3});
  }

  Value concat(const std::vector<Value>& in, const std::string& name) {
    const Value& axisValue = in.back();
    if (axisValue.kind != Value::Kind::Ints || axisValue.ints.size() != 1) fail("has \"" + name + "\" with a bad axis");
    const Value& first = expect(in[0], Value::Kind::Activation, name, "input");
    const int64_t rank = int64_t(first.shape.size());
    // A negative axis counts from the end: with rank 4, -1 means 3.
    int64_t axis = axisValue.ints[0] < 0 ? axisValue.ints[0] + rank : axisValue.ints[0];
    if (axis < 0 || axis >= rank) fail("has \"" + name + "\" with a bad axis");
    Operation operation;
    operation.kind = OpKind::Concat;
    // The operation works on the tensor in memory, so the axis is translated: joining
    // channels-first views along graph axis 1 joins stored axis 3.
    operation.concatAxis = first.stored[size_t(axis)];
    std::vector<int64_t> shape = first.shape;
    shape[size_t(axis)] = 0;
    for (size_t i = 0; i + 1 < in.size(); ++i) {
      const Value& v = expect(in[i], Value::Kind::Activation, name, "input");
      // One stored axis serves all inputs, which holds only if they share the same layout.
      if (v.stored != first.stored) fail("joins inputs of different layouts at \"" + name + "\"");
      for (int64_t d = 0; d < rank; ++d) {
        if (d != axis && v.shape[size_t(d)] != first.shape[size_t(d)]) fail("joins mismatched shapes at \"" + name + "\"");
      }
      shape[size_t(axis)] += v.shape[size_t(axis)];
      operation.inputs.push_back(v.tensor);
    }
    std::vector<int64_t> storedShape(static_cast<size_t>(rank), 0);
    // Puts each joined size back on its stored axis: the view [1,64,20,20] with stored {0,3,1,2}
    // gives the tensor [1,20,20,64].
    for (int64_t d = 0; d < rank; ++d) storedShape[size_t(first.stored[size_t(d)])] = shape[size_t(d)];
    operation.output = addTensor(name, storedShape);
    graph_.operations.push_back(operation);
    return activation(operation.output, shape, first.stored);
  }

  // SparseToDense(indices, output shape, values, default) on integers.
  Value sparseToDense(const std::vector<Value>& in, const std::string& name) {
    for (const Value& v : in) expect(v, Value::Kind::Ints, name, "non-integer input");
    const Value &indices = in[0], &outputShape = in[1], &values = in[2], &fallback = in[3];
    if (outputShape.ints.size() != 1 || fallback.ints.size() != 1) fail("has \"" + name + "\" of unsupported form");
    const int64_t size = outputShape.ints[0];
    if (size < 0 || size > int64_t(kMaxRank)) fail("has \"" + name + "\" of unsupported size");
    Value out;
    out.kind = Value::Kind::Ints;
    out.shape = {size};
    // Starts with the default everywhere, then places the values. Size 4, default 1, indices [1,
    // 2] and the single value 13 give [1, 13, 13, 1]; if an index repeats, the later value stays.
    out.ints.assign(size_t(size), fallback.ints[0]);
    const size_t count = indices.ints.size();
    if (!(values.ints.size() == count || values.ints.size() == 1) && count != 0) fail("has \"" + name + "\" with mismatched values");
    for (size_t i = 0; i < count; ++i) {
      int64_t index = indices.ints[i];
      if (index < 0 || index >= size) fail("has \"" + name + "\" with an index out of range");
      out.ints[size_t(index)] = values.ints[values.ints.size() == 1 ? 0 : i];
    }
    return out;
  }

  // A channel split of a head activation [1,C,H,W] (stored NHWC).
  std::vector<Value> splitHead(const Json& node, const std::vector<Value>& in, const std::string& name) {
    const Value& data = expect(in[0], Value::Kind::Activation, name, "input");
    const Value& sizes = expect(in[1], Value::Kind::Ints, name, "split sizes");
    const Value& axis = expect(in[2], Value::Kind::Ints, name, "split axis");
    // Only a split along the channels of a channels-first view is accepted; the later reshape and
    // transpose checks rely on that layout.
    if (data.shape.size() != 4 || data.stored != std::vector<int>{0, 3, 1, 2} || axis.ints != std::vector<int64_t>{1}) {
      fail("splits a head at \"" + name + "\" in an unsupported layout");
    }
    const Json& count = member(attr(node, "num_split"), "i");
    if (integer(count, "num_split") != int64_t(sizes.ints.size()) || sizes.ints.empty()) fail("has \"" + name + "\" with bad sizes");
    std::vector<Value> parts;
    int64_t offset = 0;
    for (int64_t size : sizes.ints) {
      // Comparing with the channels still left keeps offset within the head, whatever sizes the
      // model gives.
      if (size < 1 || size > data.shape[1] - offset) fail("has \"" + name + "\" with bad sizes");
      // The parts share one tensor and differ only in channel range. Sizes 12, 3 and 3 give
      // offsets 0, 12 and 15; nothing is cut in memory.
      Value part = data;
      part.kind = Value::Kind::HeadPart;
      part.partOffset = offset;
      part.partChannels = size;
      part.shape[1] = size;
      part.biasOf = -1;
      offset += size;
      parts.push_back(part);
    }
    if (offset != data.shape[1]) fail("has \"" + name + "\" whose sizes do not cover the channels");
    return parts;
  }

  Value reshapeHead(const std::vector<Value>& in, const std::string& name) {
    Value v = in[0];
    const Value& shape = expect(in[1], Value::Kind::Ints, name, "shape");
    if (v.kind != Value::Kind::HeadPart || v.stage != 0) fail("reshapes at an unsupported place (\"" + name + "\")");
    // Only the form [1, C, -1] is taken, where -1 stands for height * width. It numbers cells row
    // by row, as the stored NHWC tensor does, so the transposed result is simply a channel range
    // of every cell's row.
    if (shape.ints != std::vector<int64_t>{1, v.partChannels, -1}) fail("reshapes a head to " + describeShape(shape.ints));
    v.stage = 1;
    v.shape = {1, v.partChannels, v.shape[2] * v.shape[3]};
    return v;
  }

  // Checks that the outputs cover every channel of every head, then reshapes each head whole to
  // [1, cells, channels]. That replaces the graph's split, reshape and transpose, and rowParts
  // tells which columns belonged to which part.
  TfjsDetectionNetwork assemble(const std::vector<Value>& parts) {
    if (graph_.inputTensor < 0) fail("has no input");
    // Grouped by head tensor, then sorted by channel offset, so the loop below can find gaps
    // simply by adding up the parts.
    std::map<int32_t, std::map<int64_t, Value>> byHead;
    for (const Value& p : parts) {
      if (!byHead[p.tensor].emplace(p.partOffset, p).second) fail("has two outputs of the same head part");
    }
    TfjsDetectionNetwork result;
    std::vector<std::pair<int64_t, int32_t>> order;  // (-cells, tensor)
    for (const auto& [tensor, pieces] : byHead) {
      const auto& shape = graph_.tensors[size_t(tensor)].shape;
      std::vector<TfjsDetectionNetwork::RowPart> rowParts;
      int64_t expected = 0;
      for (const auto& [offset, piece] : pieces) {
        // A gap or an uncovered tail would leave columns in the rows that rowParts does not
        // describe.
        if (offset != expected) fail("leaves channels of a head out of its outputs");
        rowParts.push_back({piece.partChannels, piece.logistic});
        expected += piece.partChannels;
      }
      if (expected != shape[3]) fail("leaves channels of a head out of its outputs");
      // The first head sets the pattern and the others must match it, since one rowParts describes
      // every row of the joined table.
      if (result.rowParts.empty()) result.rowParts = rowParts;
      bool same = result.rowParts.size() == rowParts.size();
      for (size_t i = 0; same && i < rowParts.size(); ++i) {
        same = rowParts[i].channels == result.rowParts[i].channels && rowParts[i].logistic == result.rowParts[i].logistic;
      }
      if (!same) fail("has heads that split their channels differently");
      // The negated cell count makes an ascending sort put the largest grid first; equal grids are
      // ordered by tensor index.
      order.push_back({-shape[1] * shape[2], tensor});
    }
    std::sort(order.begin(), order.end());
    // Holds for every head: their parts are identical and add up to each head's channel count.
    const int64_t channels = graph_.tensors[size_t(order.front().second)].shape[3];
    int64_t totalRows = 0;
    std::vector<int32_t> rows;
    for (const auto& [negativeCells, tensor] : order) {
      const auto& shape = graph_.tensors[size_t(tensor)].shape;
      // Grids are listed in the same order as their rows: with grids 26 x 26 and 13 x 13, rows 0
      // to 675 belong to the first and 676 to 844 to the second. The shape reference must be used
      // before addTensor, which may move the tensors.
      result.grids.push_back({shape[1], shape[2]});
      Operation reshape;
      reshape.kind = OpKind::Reshape;
      reshape.inputs = {tensor};
      // Cell (y, x) becomes row y * width + x: on a 13 x 13 grid, y = 2 and x = 5 give row 31.
      reshape.output = addTensor(graph_.tensors[size_t(tensor)].name + "/rows", {1, -negativeCells, channels});
      graph_.operations.push_back(reshape);
      rows.push_back(reshape.output);
      totalRows += -negativeCells;
    }
    // A single head needs no join; its rows are the output themselves.
    if (rows.size() == 1) {
      graph_.outputTensor = rows[0];
    } else {
      if (rows.size() > 4) fail("has more than four heads");
      Operation join;
      join.kind = OpKind::Concat;
      join.concatAxis = 1;
      join.inputs = rows;
      join.output = addTensor("detections", {1, totalRows, channels});
      graph_.operations.push_back(join);
      graph_.outputTensor = join.output;
    }
    // Empties graph_, so run must not be called again on this object.
    result.network = std::move(graph_);
    return result;
  }

  const Json& model_;
  const WeightFileSource& weightFile_;
  const std::string& source_;
  std::map<std::string, const Json*> nodesByName_;
  // Decoded constants by name; float data is shared with the Values handed out, not copied.
  std::map<std::string, Value> weights_;
  // One entry per lowered node, with one Value per output of that node.
  std::map<std::string, std::vector<Value>> values_;
  // Nodes whose lowering has begun but not finished, used to detect cycles.
  std::set<std::string> visiting_;
  // Filled by the first call to consumers.
  std::map<std::string, size_t> consumerCounts_;
  NetworkGraph graph_;
};

}  // namespace

// Parses a model held in memory; weightFile is asked for each weight file by its plain name. Every
// refusal made here names sourceName, which is used for messages only.
TfjsDetectionNetwork parseTfjsDetectionModel(std::string_view json, const WeightFileSource& weightFile,
                                             const std::string& sourceName) {
  // With exceptions turned off, a syntax error gives a discarded value, which the next line turns
  // into the engine's own error.
  Json model = Json::parse(json.begin(), json.end(), nullptr, false);
  if (model.is_discarded()) throw SegmentationError("model file " + sourceName + " is not valid JSON");
  try {
    // The temporary Lowering refers to model, so the result has to be complete before model goes
    // out of scope; it keeps no reference to the JSON. JSON access errors are translated below,
    // while a SegmentationError from the walk passes through unchanged.
    return Lowering(model, weightFile, sourceName).run();
  } catch (const Json::exception& error) {
    throw SegmentationError("model file " + sourceName + " has an unexpected structure: " + error.what());
  }
}

// Weight files are looked up in the folder of the JSON file. The json buffer has to live until
// parsing ends, because the parser is given only a view of it.
TfjsDetectionNetwork readTfjsDetectionModel(const std::filesystem::path& jsonFile) {
  std::vector<uint8_t> json = readModelFile(jsonFile, "model file");
  const std::filesystem::path folder = jsonFile.parent_path();
  WeightFileSource weights = [&](const std::string& name) { return readModelFile(folder / name, "weight file"); };
  return parseTfjsDetectionModel(std::string_view(reinterpret_cast<const char*>(json.data()), json.size()), weights,
                                 jsonFile.string());
}

}  // namespace cameo
