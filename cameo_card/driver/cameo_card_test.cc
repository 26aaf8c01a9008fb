// Whole runs: the real intake, network, layers and title, on the sample
// portrait, with the home folder and job folder in a temporary directory.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips8>

#include <fstream>
#include <sstream>

#include "driver/cameo_pass.h"
#include "driver/run.h"
#include "imaging/encoded_test_image.h"
#include "imaging/image.h"
#include "intake/base64.h"
#include "intake/request.h"
#include "layers/layers.h"

namespace cameo {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string flatJpeg(int width, int height) {
  initImaging();
  vips::VImage grey = vips::VImage::black(width, height, vips::VImage::option()->set("bands", 3)).linear(1, 128);
  return encodedByLibvips(grey.cast(VIPS_FORMAT_UCHAR), ".jpg");
}

std::string greyCardJpeg() { return flatJpeg(480, 360); }

// A 640 x 480 PNG cut off halfway through its pixel data: the header reads,
// the pixels do not.
std::string truncatedPng() {
  initImaging();
  vips::VImage noise = vips::VImage::gaussnoise(640, 480).cast(VIPS_FORMAT_UCHAR).bandjoin_const({0, 0});
  const std::string whole = encodedByLibvips(noise, ".png", vips::VImage::option()->set("compression", 0));
  return whole.substr(0, whole.size() / 2);
}

class CardRunTest : public testing::Test {
 public:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("cameo_card_test_" + std::to_string(getpid()) + "_" +
                                         testing::UnitTest::GetInstance()->current_test_info()->name());
    job_ = root_ / "job";
    home_ = root_ / "home";
    fs::remove_all(root_);
    fs::create_directories(job_);
    fs::create_directories(home_);
  }
  void TearDown() override { fs::remove_all(root_); }

  void writeRequest(const std::string& photo, const std::string& title, const std::string& subtitle = "") {
    nlohmann::json request = {{"data", encodeBase64(photo)}, {"title", title}, {"subtitle", subtitle}};
    std::ofstream(job_ / "request.json") << request.dump();
  }
  int run(std::function<void()> whenFolderIsMade = {}) {
    CardSettings settings{[&, whenFolderIsMade] {
                            if (whenFolderIsMade) whenFolderIsMade();
                            return home_;
                          },
                          {CAMEO_TEST_MODEL_PATH, CAMEO_TEST_DETECTOR_MODEL_PATH, CAMEO_TEST_POSE_MODEL_PATH}};
    return runJob(JobFolder(job_), [&](const JobFolder& job, const Announce& announce) {
      return makeCard(job, announce, settings);
    });
  }
  nlohmann::json document(const char* name) { return nlohmann::json::parse(readFile(job_ / name)); }
  std::vector<fs::path> outputFolders() {
    std::vector<fs::path> folders;
    const fs::path parent = home_ / "Documents/Vantoro/cameo-cards";
    if (fs::exists(parent))
      for (const auto& entry : fs::directory_iterator(parent)) folders.push_back(entry.path());
    return folders;
  }

  fs::path root_ = fs::temp_directory_path() / "unset";
  fs::path job_;
  fs::path home_;
  std::function<void()> onFolder_;
};

TEST_F(CardRunTest, PortraitMakesFourLayersOfThePhotographsSize) {
  writeRequest(readFile(CAMEO_SAMPLE_PORTRAIT), "Grace Hopper", "Computer scientist");
  ASSERT_EQ(run(), 0) << readFile(job_ / "result.json");
  auto result = document("result.json");
  EXPECT_EQ(result["width"], 512);
  EXPECT_EQ(result["height"], 600);
  EXPECT_EQ(document("progress.json")["phase"], "ready");
  const fs::path folder = result["folder"].get<std::string>();
  EXPECT_EQ(folder.parent_path(), home_ / "Documents/Vantoro/cameo-cards");
  for (const char* layer : {"background", "person", "title", "preview"}) {
    SCOPED_TRACE(layer);
    const fs::path file = result[layer].get<std::string>();
    EXPECT_EQ(file, folder / (std::string(layer) + ".png"));
    vips::VImage image = vips::VImage::new_from_file(file.c_str());
    EXPECT_EQ(image.width(), 512);
    EXPECT_EQ(image.height(), 600);
    EXPECT_EQ(image.bands(), 4);
    EXPECT_EQ(image.format(), VIPS_FORMAT_UCHAR);
  }
  // The person layer is opaque on the face and clear in the top corners.
  vips::VImage person = vips::VImage::new_from_file((folder / "person.png").c_str());
  EXPECT_GT(person.getpoint(256, 200)[3], 200);
  EXPECT_EQ(person.getpoint(5, 5)[3], 0);
  // The preview is opaque everywhere.
  vips::VImage preview = vips::VImage::new_from_file((folder / "preview.png").c_str());
  EXPECT_EQ(preview.extract_band(3).min(), 255);
}

// Panoramas the intake accepts but a drawing surface could not hold whole
// (over 32767 px a side): the real intake on a flat photograph, a person
// layer from a plain half mask, then the compositing phase as a run does it.
// A whole run cannot get this far on such a strip: the detector sees the
// whole photograph at 416 px, where a person is a few pixels tall.
TEST_F(CardRunTest, PanoramasGetAllFourImages) {
  for (auto [width, height] : {std::pair{40000, 900}, std::pair{320, 33000}}) {
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    writeRequest(flatJpeg(width, height), "Grace Hopper", "Computer scientist");
    const ValidatedRequest request = readRequest(job_);
    ASSERT_EQ(request.canvas.width, width);
    ASSERT_EQ(request.canvas.height, height);
    const uint8_t half[] = {255, 0};
    const Image mask = Image::fromMask(half, 2, 1, 2)
                           .transformed(AffineTransform::scale(width / 2.0, height), EdgeMode::kClamp);
    const Image person = personLayer(request.photograph, mask, nullptr, request.canvas);
    const Image background = backgroundLayer(request.photograph, request.canvas).keptAfterFirstRender();
    const fs::path folder = root_ / (std::to_string(width) + "x" + std::to_string(height));
    fs::create_directories(folder);
    writeCardImages(person, background, request.canvas, request.title, request.subtitle, folder);

    for (const char* layer : {"background", "person", "title", "preview"}) {
      SCOPED_TRACE(layer);
      vips::VImage image = vips::VImage::new_from_file((folder / (std::string(layer) + ".png")).c_str());
      EXPECT_EQ(image.width(), width);
      EXPECT_EQ(image.height(), height);
      EXPECT_EQ(image.bands(), 4);
    }
    // The title is lettered near the bottom-left corner, and shows in the preview.
    vips::VImage title = vips::VImage::new_from_file((folder / "title.png").c_str());
    int x = 0, y = 0;
    EXPECT_EQ(title.extract_band(3).max(vips::VImage::option()->set("x", &x)->set("y", &y)), 255);
    EXPECT_LT(x, width / 2);
    EXPECT_GT(y, height / 2);
    vips::VImage preview = vips::VImage::new_from_file((folder / "preview.png").c_str());
    EXPECT_EQ(preview.getpoint(x, y), title.getpoint(x, y));
  }
}

TEST_F(CardRunTest, FailuresLeaveWhatWasWrittenBefore) {
  struct Case {
    const char* name;
    std::function<void(CardRunTest&)> arrange;
    std::string code;
    std::string phase;
    std::vector<std::string> imagesLeft;  // empty: no output folder at all
  };
  const Case cases[] = {
      {"no person on a grey card",
       [](CardRunTest& t) { t.writeRequest(greyCardJpeg(), "Nobody"); },
       "PERSON_NOT_FOUND", "segmenting", {}},
      // A segmentation network alone cuts out whatever stands in front.
      {"a coffee cup, the only thing in front",
       [](CardRunTest& t) { t.writeRequest(readFile(CAMEO_SAMPLE_NOT_A_PERSON), "Coffee"); },
       "PERSON_NOT_FOUND", "segmenting", {}},
      // The header is all intake reads; the pixels are first needed by the
      // person search, which reports the decoder's failure.
      {"photograph whose header reads but whose pixels do not",
       [](CardRunTest& t) { t.writeRequest(truncatedPng(), "Broken"); },
       "PERSON_PROCESSING_FAILED", "segmenting", {}},
      {"cancelled while the images are written",
       [](CardRunTest& t) {
         t.writeRequest(readFile(CAMEO_SAMPLE_PORTRAIT), "Grace Hopper");
         t.onFolder_ = [&t] { std::ofstream(t.job_ / "cancel"); };
       },
       "CANCELLED", "compositing", {"background.png", "person.png", "preview.png", "title.png"}},
      {"output folder cannot be created",
       [](CardRunTest& t) {
         t.writeRequest(readFile(CAMEO_SAMPLE_PORTRAIT), "Grace Hopper");
         std::ofstream(t.home_ / "Documents") << "a file in the way";
       },
       "PERSON_PROCESSING_FAILED", "compositing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    onFolder_ = {};
    c.arrange(*this);
    EXPECT_EQ(run(onFolder_), 1);
    auto result = document("result.json");
    EXPECT_EQ(result["error"], c.code) << result["detail"];
    EXPECT_EQ(document("progress.json")["phase"], c.phase);
    auto folders = outputFolders();
    if (c.imagesLeft.empty()) {
      EXPECT_TRUE(folders.empty());
      continue;
    }
    ASSERT_EQ(folders.size(), 1u);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folders[0])) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.imagesLeft);
  }
}

TEST_F(CardRunTest, FullDiskWhileWritingImagesFailsWithoutHalfFiles) {
  writeRequest(readFile(CAMEO_SAMPLE_PORTRAIT), "Grace Hopper");
  // A file-size limit stands in for a full disk: documents fit, images do
  // not. Only the soft limit changes, so it can be put back.
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  const auto previousHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 64 * 1024;
  setrlimit(RLIMIT_FSIZE, &small);
  const int status = run();
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previousHandler);
  EXPECT_EQ(status, 1);
  auto result = document("result.json");
  EXPECT_EQ(result["error"], "PERSON_PROCESSING_FAILED");
  EXPECT_NE(result["detail"].get<std::string>().find("background.png"), std::string::npos) << result["detail"];
  auto folders = outputFolders();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_TRUE(fs::is_empty(folders[0])) << "no half-written image is left";
}

// The program itself: what it does with its arguments.
TEST(CameoCardProgram, TakesTheJobFolderAsGivenAndIgnoresFurtherArguments) {
  const fs::path root = fs::temp_directory_path() / ("cameo_card_program_" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "job");
  std::ofstream(root / "job" / "cancel");
  auto runIn = [&](const std::string& arguments) {
    const std::string command = "cd '" + root.string() + "' && " + CAMEO_CARD_BINARY + " " + arguments +
                                " </dev/null >stdout.txt 2>stderr.txt";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(runIn("job extra arguments"), 1);
  EXPECT_EQ(nlohmann::json::parse(readFile(root / "job" / "result.json"))["error"], "CANCELLED");
  EXPECT_EQ(runIn("'~/job'"), 1) << "no ~ expansion: ./~/job does not exist";
  EXPECT_FALSE(fs::exists(root / "~"));
  EXPECT_EQ(runIn(""), 1) << "no argument: /invalid";
  EXPECT_EQ(readFile(root / "stdout.txt"), "");
  EXPECT_EQ(readFile(root / "stderr.txt"), "");
  fs::remove_all(root);
}

}  // namespace
}  // namespace cameo
