#include "segmentation/tflite_reader.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "segmentation/reference_evaluator.h"
#include "segmentation/tfjs_reader.h"
#include "segmentation/segmentation_error.h"
#include "segmentation/xnnpack_network.h"

namespace cameo {
namespace {

std::vector<uint8_t> modelBytes() {
  std::ifstream stream(CAMEO_TEST_MODEL_PATH, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(stream), {});
}

TEST(TfliteReader, ReadsTheSegmentationNetwork) {
  NetworkGraph graph = readTfliteModel(CAMEO_TEST_MODEL_PATH);
  EXPECT_EQ(graph.tensors[size_t(graph.inputTensor)].shape, (std::vector<int64_t>{1, 256, 256, 3}));
  EXPECT_EQ(graph.tensors[size_t(graph.outputTensor)].shape, (std::vector<int64_t>{1, 256, 256, 1}));

  // The stem: 3x3 stride 2 SAME from 256 to 128 pads one row and column
  // after the data, none before.
  const Operation& stem = graph.operations.front();
  ASSERT_EQ(stem.kind, OpKind::Conv2d);
  EXPECT_EQ(stem.strideHeight, 2);
  EXPECT_EQ(stem.padding.top, 0);
  EXPECT_EQ(stem.padding.left, 0);
  EXPECT_EQ(stem.padding.bottom, 1);
  EXPECT_EQ(stem.padding.right, 1);

  for (const Operation& op : graph.operations) {
    if (op.kind == OpKind::ResizeBilinear) {
      EXPECT_TRUE(op.halfPixelCenters);
      EXPECT_FALSE(op.alignCorners);
    }
    if (op.kind == OpKind::TransposedConv2d) {
      EXPECT_EQ(op.kernelHeight, 2);
      EXPECT_EQ(op.strideHeight, 2);
      EXPECT_EQ(op.padding.top + op.padding.bottom + op.adjustmentHeight, 0);
    }
  }
  EXPECT_EQ(graph.operations.back().kind, OpKind::Logistic);

  // Half-precision weights arrive as finite floats of a plausible size.
  const TensorInfo& stemFilter = graph.tensors[size_t(stem.inputs[1])];
  ASSERT_TRUE(stemFilter.isConstant);
  ASSERT_EQ(stemFilter.constant.size(), 16u * 3 * 3 * 3);
  float largest = 0;
  for (float w : stemFilter.constant) {
    ASSERT_TRUE(std::isfinite(w));
    largest = std::max(largest, std::fabs(w));
  }
  EXPECT_GT(largest, 0.01f);
  EXPECT_LT(largest, 100.0f);
}

TEST(TfliteReader, MissingFileNamesTheFile) {
  try {
    readTfliteModel("/nonexistent/dir/model.tflite");
    FAIL() << "no error";
  } catch (const SegmentationError& error) {
    EXPECT_NE(std::string(error.what()).find("/nonexistent/dir/model.tflite"), std::string::npos) << error.what();
  }
}

// Both readers read only regular files of a sane size, never wait on a FIFO
// and never read a device to its (missing) end, and name the file at fault.
TEST(ModelReaders, RefuseWhatIsNotAModelFileAtOnceNamingIt) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("model_readers_test_" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path detectorJson = CAMEO_TEST_DETECTOR_MODEL_PATH;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* why;
  };
  const Case cases[] = {
      {"a FIFO with no writer", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "not a regular file"},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "folder"},
      {"a sparse file of 4 GB", [](const fs::path& p) { std::ofstream{p}; fs::resize_file(p, uint64_t(4) << 30); },
       "4294967296 bytes"},
      {"nothing", [](const fs::path&) {}, "No such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The segmentation network, and the detector's graph and its weights.
    const fs::path tflite = folder / "model.tflite";
    const fs::path json = folder / "nanodet.json";
    const fs::path weights = folder / "nanodet.bin";
    struct Read {
      fs::path faulty;
      std::function<void()> read;
    };
    const Read reads[] = {
        {tflite, [&] { readTfliteModel(tflite); }},
        {json, [&] { readTfjsDetectionModel(json); }},
        {weights, [&] { readTfjsDetectionModel(json); }},
    };
    for (const Read& r : reads) {
      SCOPED_TRACE(r.faulty.filename().string());
      fs::remove_all(folder);
      fs::create_directories(folder);
      if (r.faulty == weights) fs::copy_file(detectorJson, json);
      c.make(r.faulty);
      try {
        r.read();
        ADD_FAILURE() << "read";
      } catch (const SegmentationError& error) {
        const std::string what = error.what();
        EXPECT_NE(what.find(r.faulty.string() + ":"), std::string::npos) << what;
        EXPECT_NE(what.find(c.why), std::string::npos) << what;
      }
    }
  }
  fs::remove_all(folder);
}

// Everything about a graph except its weight values.
std::string structureOf(const NetworkGraph& graph) {
  std::string text = std::to_string(graph.inputTensor) + ">" + std::to_string(graph.outputTensor) + ";";
  auto number = [&](int64_t value) { text += std::to_string(value) + ","; };
  for (const Operation& op : graph.operations) {
    number(int64_t(op.kind));
    for (int32_t input : op.inputs) {
      number(input);
      for (int64_t dimension : graph.tensors[size_t(input)].shape) number(dimension);
    }
    for (int64_t value : {int64_t(op.output), op.strideHeight, op.strideWidth, op.dilationHeight, op.dilationWidth,
                          op.kernelHeight, op.kernelWidth, op.depthMultiplier, op.adjustmentHeight, op.adjustmentWidth,
                          op.padding.top, op.padding.left, op.padding.bottom, op.padding.right,
                          int64_t(op.activation), int64_t(op.alignCorners), int64_t(op.halfPixelCenters)}) {
      number(value);
    }
    for (int64_t dimension : graph.tensors[size_t(op.output)].shape) number(dimension);
    text += ";";
  }
  return text;
}

// A model cut short anywhere, or with any byte changed, either still reads
// (a changed weight is still a model) or fails with a SegmentationError
// naming the file; it never crashes or reads out of bounds (run under ASan).
// A damaged model that still reads with a different structure must also
// compile and run, or be refused by XNNPACK with a SegmentationError.
void expectCleanOutcome(std::span<const uint8_t> bytes, const std::string& originalStructure, const std::string& label) {
  NetworkGraph graph;
  try {
    graph = parseTfliteModel(bytes, "damaged.tflite");
  } catch (const SegmentationError& error) {
    EXPECT_NE(std::string(error.what()).find("damaged.tflite"), std::string::npos) << label << ": " << error.what();
    return;
  } catch (const std::exception& error) {
    ADD_FAILURE() << label << ": unexpected exception type: " << error.what();
    return;
  }
  if (structureOf(graph) == originalStructure) return;
  try {
    XnnpackNetwork network = XnnpackNetwork::build(std::move(graph), "damaged.tflite");
    network.run();
  } catch (const SegmentationError&) {
  }
}

TEST(TfliteReader, TruncatedModelsFailCleanly) {
  const std::vector<uint8_t> bytes = modelBytes();
  ASSERT_GT(bytes.size(), 100000u);
  for (size_t length = 0; length < bytes.size(); length += (length < 256 ? 1 : 211)) {
    std::vector<uint8_t> truncated(bytes.begin(), bytes.begin() + std::ptrdiff_t(length));
    EXPECT_THROW(parseTfliteModel(truncated, "damaged.tflite"), SegmentationError) << "length " << length;
  }
}

TEST(TfliteReader, CorruptedBytesFailCleanly) {
  const std::vector<uint8_t> original = modelBytes();
  const std::string originalStructure = structureOf(parseTfliteModel(original, "model"));
  std::mt19937 random(20240521);
  std::uniform_int_distribution<size_t> position(0, original.size() - 1);
  std::uniform_int_distribution<int> byteValue(0, 255);
  // Single changes everywhere, then bursts that also hit the small
  // structural part (offsets, vtables, shapes) more than once per trial.
  for (int trial = 0; trial < 3000; ++trial) {
    std::vector<uint8_t> bytes = original;
    const int changes = trial < 1500 ? 1 : 8;
    for (int c = 0; c < changes; ++c) bytes[position(random)] = uint8_t(byteValue(random));
    expectCleanOutcome(bytes, originalStructure, "trial " + std::to_string(trial));
  }
}

// A flatbuffer written by hand, for models too small to ship: each object
// is laid after the one that refers to it, every table after its vtable.
using Bytes = std::vector<uint8_t>;
using Writer = std::function<size_t(Bytes&)>;  // writes an object, returns where it starts

struct Field {
  int id;
  int32_t scalar = 0;
  size_t width = 4;  // bytes of the scalar: 1 or 4
  Writer child;      // set for an offset to another object
};

void put32(Bytes& bytes, size_t at, uint32_t value) { std::memcpy(&bytes[at], &value, 4); }

size_t append32(Bytes& bytes, uint32_t value) {
  bytes.resize(bytes.size() + 4);
  put32(bytes, bytes.size() - 4, value);
  return bytes.size() - 4;
}

Writer table(std::vector<Field> fields) {
  return [fields](Bytes& bytes) {
    int lastId = 0;
    for (const Field& field : fields) lastId = std::max(lastId, field.id);
    const size_t vtable = bytes.size(), vtableSize = 4 + 2 * size_t(lastId + 1);
    bytes.resize(vtable + vtableSize, 0);
    const size_t start = bytes.size();
    append32(bytes, uint32_t(start - vtable));
    std::vector<std::pair<size_t, const Writer*>> references;
    for (const Field& field : fields) {
      const uint16_t at = uint16_t(bytes.size() - start);
      std::memcpy(&bytes[vtable + 4 + 2 * size_t(field.id)], &at, 2);
      if (field.child) {
        references.emplace_back(append32(bytes, 0), &field.child);
      } else if (field.width == 1) {
        bytes.push_back(uint8_t(field.scalar));
        bytes.resize(bytes.size() + 3, 0);
      } else {
        append32(bytes, uint32_t(field.scalar));
      }
    }
    const uint16_t sizes[2] = {uint16_t(vtableSize), uint16_t(bytes.size() - start)};
    std::memcpy(&bytes[vtable], sizes, 4);
    for (const auto& [slot, child] : references) put32(bytes, slot, uint32_t((*child)(bytes) - slot));
    return start;
  };
}

Writer int32s(std::vector<int32_t> values) {
  return [values](Bytes& bytes) {
    const size_t start = append32(bytes, uint32_t(values.size()));
    for (int32_t value : values) append32(bytes, uint32_t(value));
    return start;
  };
}

Writer rawBytes(Bytes values) {
  return [values](Bytes& bytes) {
    const size_t start = append32(bytes, uint32_t(values.size()));
    bytes.insert(bytes.end(), values.begin(), values.end());
    bytes.resize(bytes.size() + 4, 0);  // a string's terminator, and room
    return start;
  };
}

Writer tables(std::vector<Writer> children) {
  return [children](Bytes& bytes) {
    const size_t start = append32(bytes, uint32_t(children.size()));
    std::vector<size_t> slots;
    for (size_t i = 0; i < children.size(); ++i) slots.push_back(append32(bytes, 0));
    for (size_t i = 0; i < children.size(); ++i) put32(bytes, slots[i], uint32_t(children[i](bytes) - slots[i]));
    return start;
  };
}

// A one-subgraph TFLite model of float32 and int32 tensors; a tensor with
// values is a constant.
class TinyModel {
 public:
  static constexpr uint8_t kFloat32 = 0, kInt32 = 2;
  static constexpr int32_t kAdd = 0, kConcatenation = 2, kConv2d = 3, kPad = 34;

  int32_t tensor(std::vector<int32_t> shape, uint8_t type = kFloat32, Bytes values = {}) {
    int32_t buffer = 0;
    if (!values.empty()) {
      buffers_.push_back(table({{0, 0, 4, rawBytes(values)}}));
      buffer = int32_t(buffers_.size() - 1);
    }
    tensors_.push_back(table({{0, 0, 4, int32s(shape)}, {1, type, 1, {}}, {2, buffer, 4, {}},
                              {3, 0, 4, rawBytes(Bytes{'t'})}}));
    return int32_t(tensors_.size() - 1);
  }
  template <typename T>
  int32_t constant(std::vector<int32_t> shape, const std::vector<T>& values) {
    Bytes raw(values.size() * 4);
    std::memcpy(raw.data(), values.data(), raw.size());
    return tensor(std::move(shape), std::is_same_v<T, float> ? kFloat32 : kInt32, raw);
  }
  // Options, when given, are a table of the union's type tag.
  void op(int32_t builtin, std::vector<int32_t> inputs, int32_t output, uint8_t optionsType = 0,
          std::vector<Field> options = {}) {
    auto code = std::find(codes_.begin(), codes_.end(), builtin);
    if (code == codes_.end()) code = codes_.insert(codes_.end(), builtin);
    std::vector<Field> fields{{0, int32_t(code - codes_.begin()), 4, {}}, {1, 0, 4, int32s(inputs)},
                              {2, 0, 4, int32s({output})}};
    if (optionsType != 0) {
      fields.push_back({3, optionsType, 1, {}});
      fields.push_back({4, 0, 4, table(options)});
    }
    operators_.push_back(table(fields));
  }

  Bytes bytes(int32_t input, std::vector<int32_t> outputs) const {
    std::vector<Writer> codeTables;
    for (int32_t code : codes_) codeTables.push_back(table({{0, code, 1, {}}, {3, code, 4, {}}}));
    Writer subgraph = table({{0, 0, 4, tables(tensors_)}, {1, 0, 4, int32s({input})}, {2, 0, 4, int32s(outputs)},
                             {3, 0, 4, tables(operators_)}});
    Writer model = table({{1, 0, 4, tables(codeTables)}, {2, 0, 4, tables({subgraph})}, {4, 0, 4, tables(buffers_)}});
    Bytes bytes(8, 0);
    std::memcpy(&bytes[4], "TFL3", 4);
    put32(bytes, 0, uint32_t(model(bytes)));
    return bytes;
  }

 private:
  std::vector<int32_t> codes_;
  std::vector<Writer> tensors_, operators_;
  std::vector<Writer> buffers_{table({})};  // buffer 0: no data
};

// Zero padding of rows and columns is taken over by the convolution that
// reads it; another reader of the same padded tensor (an addition), and a
// padding of channels, which no convolution can take over, get pad
// operations. All three as XNNPACK runs them, against the plain loops and
// against values worked out by hand.
TEST(TfliteReader, PaddingFoldedOrMadeAnOperation) {
  constexpr uint8_t kConv2dOptions = 1, kValid = 1;
  auto buildModel = [](std::vector<int32_t> channelPadding) {
    TinyModel model;
    const int32_t input = model.tensor({1, 2, 2, 2});
    const int32_t padded = model.tensor({1, 4, 4, 2});
    model.op(TinyModel::kPad, {input, model.constant<int32_t>({4, 2}, {0, 0, 1, 1, 1, 1, 0, 0})}, padded);
    std::vector<float> filter(2 * 3 * 3 * 2);
    for (size_t i = 0; i < filter.size(); ++i) filter[i] = float(i % 7) - 3.0f;
    const int32_t convolved = model.tensor({1, 2, 2, 2});
    model.op(TinyModel::kConv2d,
             {padded, model.constant<float>({2, 3, 3, 2}, filter), model.constant<float>({2}, {0.5f, -0.5f})},
             convolved, kConv2dOptions, {{0, kValid, 1, {}}, {1, 1, 4, {}}, {2, 1, 4, {}}});
    const int32_t doubled = model.tensor({1, 4, 4, 2});
    model.op(TinyModel::kAdd, {padded, padded}, doubled);
    const int32_t widened =
        model.tensor({1 + channelPadding[0] + channelPadding[1], 2, 2, 2 + channelPadding[6] + channelPadding[7]});
    model.op(TinyModel::kPad, {convolved, model.constant<int32_t>({4, 2}, channelPadding)}, widened);
    return model.bytes(input, {doubled, widened});
  };

  const size_t outputs[] = {0, 1};
  NetworkGraph graph = parseTfliteModel(buildModel({0, 0, 0, 0, 0, 0, 1, 2}), "tiny.tflite", outputs);
  std::vector<OpKind> kinds;
  for (const Operation& op : graph.operations) kinds.push_back(op.kind);
  EXPECT_EQ(kinds, (std::vector<OpKind>{OpKind::Conv2d, OpKind::Pad, OpKind::Add, OpKind::Pad}));
  EXPECT_EQ(graph.operations[0].padding.top + graph.operations[0].padding.left + graph.operations[0].padding.bottom +
                graph.operations[0].padding.right,
            4);

  const std::vector<float> input{1, 2, 3, 4, 5, 6, 7, 8};  // [1,2,2,2]: pixel by pixel, two channels each
  XnnpackNetwork network = XnnpackNetwork::build(graph, "tiny.tflite");
  std::copy(input.begin(), input.end(), network.input().begin());
  network.run();
  const std::vector<std::vector<float>> expected = evaluateReferenceOutputs(graph, input);
  ASSERT_EQ(expected.size(), 2u);
  for (size_t output = 0; output < 2; ++output) {
    ASSERT_EQ(network.output(output).size(), expected[output].size());
    for (size_t i = 0; i < expected[output].size(); ++i) EXPECT_NEAR(network.output(output)[i], expected[output][i], 1e-4);
  }
  // The addition: a frame of zeros around the input doubled.
  std::vector<float> doubled(4 * 4 * 2, 0.0f);
  for (size_t y = 0; y < 2; ++y)
    for (size_t x = 0; x < 2; ++x)
      for (size_t c = 0; c < 2; ++c) doubled[((y + 1) * 4 + x + 1) * 2 + c] = 2 * input[(y * 2 + x) * 2 + c];
  EXPECT_EQ(expected[0], doubled);
  // The widened convolution: one zero channel before its two, two after.
  const std::vector<float> convolved = evaluateReference(parseTfliteModel(buildModel({0, 0, 0, 0, 0, 0, 0, 0}), "tiny", size_t{1}), input);
  ASSERT_EQ(convolved.size(), 8u);
  for (size_t pixel = 0; pixel < 4; ++pixel) {
    const float* widened = &expected[1][pixel * 5];
    EXPECT_EQ(std::vector<float>(widened, widened + 5),
              (std::vector<float>{0, convolved[pixel * 2], convolved[pixel * 2 + 1], 0, 0}));
  }

  // The batch is never padded.
  EXPECT_THROW(parseTfliteModel(buildModel({1, 0, 0, 0, 0, 0, 0, 0}), "tiny.tflite", outputs), SegmentationError);
}

// The input joined with itself plus a constant (broadcast to the constant's
// shape): along the channels, the axis written as -1 as converters write it,
// and along the rows. As XNNPACK runs it, against the plain loops and against
// the values placed by hand; shapes that differ off the axis are refused.
TEST(TfliteReader, ConcatenationJoinsAlongItsAxis) {
  constexpr uint8_t kConcatenationOptions = 10;
  auto buildModel = [](int32_t axis, std::vector<int32_t> addedShape, std::vector<int32_t> joinedShape) {
    TinyModel model;
    const int32_t input = model.tensor({1, 2, 2, 1});
    std::vector<float> values;
    for (int32_t i = 0; i < addedShape[1] * addedShape[2] * addedShape[3]; ++i) values.push_back(float(10 * (i + 1)));
    const int32_t added = model.tensor(addedShape);
    model.op(TinyModel::kAdd, {input, model.constant<float>(addedShape, values)}, added);
    const int32_t joined = model.tensor(joinedShape);
    model.op(TinyModel::kConcatenation, {input, added}, joined, kConcatenationOptions, {{0, axis, 4, {}}});
    return model.bytes(input, {joined});
  };
  struct Case {
    const char* name;
    int32_t axis;
    std::vector<int32_t> addedShape, joinedShape;
    std::vector<float> expected;  // for the input 1, 2, 3, 4
  };
  const Case cases[] = {
      {"channels", -1, {1, 2, 2, 2}, {1, 2, 2, 3}, {1, 11, 21, 2, 32, 42, 3, 53, 63, 4, 74, 84}},
      {"rows", 1, {1, 2, 2, 1}, {1, 4, 2, 1}, {1, 2, 3, 4, 11, 22, 33, 44}},
  };
  const std::vector<float> input{1, 2, 3, 4};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkGraph graph = parseTfliteModel(buildModel(c.axis, c.addedShape, c.joinedShape), "tiny.tflite", size_t{0});
    ASSERT_EQ(graph.operations.back().kind, OpKind::Concat);
    EXPECT_EQ(evaluateReference(graph, input), c.expected);
    XnnpackNetwork network = XnnpackNetwork::build(graph, "tiny.tflite");
    std::copy(input.begin(), input.end(), network.input().begin());
    network.run();
    EXPECT_EQ(std::vector<float>(network.output().begin(), network.output().end()), c.expected);
  }
  EXPECT_THROW(parseTfliteModel(buildModel(1, {1, 2, 2, 2}, {1, 4, 2, 2}), "tiny.tflite", size_t{0}), SegmentationError);
}

}  // namespace
}  // namespace cameo
