// Whole runs: the real intake, network, layers and title, on the sample
// portrait, with the home folder and job folder in a temporary directory.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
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
  int run(std::function<void()> whenFolderIsMade = {},
          PersonModels models = {CAMEO_TEST_MODEL_PATH, CAMEO_TEST_DETECTOR_MODEL_PATH, CAMEO_TEST_POSE_MODEL_PATH,
                                 CAMEO_TEST_FULL_FACE_MODEL_PATH}) {
    CardSettings settings{[&, whenFolderIsMade] {
                            if (whenFolderIsMade) whenFolderIsMade();
                            return home_;
                          },
                          models};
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

// The sample portrait scaled to span a panorama's short side and set a third
// of the way along it, on a plain wall; returns the JPEG and where the
// portrait's face is.
std::pair<std::string, std::pair<int, int>> portraitInPanorama(int width, int height) {
  initImaging();
  vips::VImage portrait = vips::VImage::new_from_file(CAMEO_SAMPLE_PORTRAIT);
  const bool wide = width >= height;
  portrait = portrait.resize(wide ? double(height) / portrait.height() : double(width) / portrait.width());
  const int left = wide ? width / 3 : 0, top = wide ? 0 : height / 3;
  vips::VImage strip = portrait.embed(left, top, width, height,
                                      vips::VImage::option()->set("extend", VIPS_EXTEND_BACKGROUND)->set(
                                          "background", std::vector<double>{96, 112, 140}));
  const std::pair<int, int> face{left + portrait.width() / 2, top + portrait.height() / 3};
  return {encodedByLibvips(strip, ".jpg"), face};
}

// Panoramas the intake accepts, longer than a drawing surface can be (over
// 32767 px a side): the person is found in a strip where, shrunk whole to
// the detector's input, they would be a few pixels tall, and the title is
// drawn where its ink is.
TEST_F(CardRunTest, PanoramasOfAPersonGetAllFourImages) {
  for (auto [width, height] : {std::pair{40000, 900}, std::pair{320, 33000}}) {
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    const auto [photo, face] = portraitInPanorama(width, height);
    writeRequest(photo, "Grace Hopper", "Computer scientist");
    ASSERT_EQ(run(), 0) << readFile(job_ / "result.json");
    const fs::path folder = document("result.json")["folder"].get<std::string>();

    for (const char* layer : {"background", "person", "title", "preview"}) {
      SCOPED_TRACE(layer);
      vips::VImage image = vips::VImage::new_from_file((folder / (std::string(layer) + ".png")).c_str());
      EXPECT_EQ(image.width(), width);
      EXPECT_EQ(image.height(), height);
      EXPECT_EQ(image.bands(), 4);
    }
    // The person is cut out of the strip, and nothing at its far ends.
    vips::VImage person = vips::VImage::new_from_file((folder / "person.png").c_str());
    EXPECT_GT(person.getpoint(face.first, face.second)[3], 200);
    EXPECT_EQ(person.getpoint(width - 1, height - 1)[3], 0);
    EXPECT_EQ(person.getpoint(0, 0)[3], 0);
    // The title is lettered near the bottom-left corner, and shows in the preview.
    vips::VImage title = vips::VImage::new_from_file((folder / "title.png").c_str());
    int x = 0, y = 0;
    EXPECT_EQ(title.extract_band(3).max(vips::VImage::option()->set("x", &x)->set("y", &y)), 255);
    // Which opaque pixel the maximum names depends on how its threads ran;
    // the ink's box does not.
    int inkTop = 0, inkWidth = 0, inkHeight = 0;
    const int inkLeft = (title.extract_band(3) == 255)
                            .find_trim(&inkTop, &inkWidth, &inkHeight,
                                       vips::VImage::option()->set("background", std::vector<double>{0}));
    EXPECT_GT(inkWidth, 0);
    EXPECT_LT(inkLeft, width / 2);
    EXPECT_GT(inkTop + inkHeight, height / 2);
    vips::VImage preview = vips::VImage::new_from_file((folder / "preview.png").c_str());
    EXPECT_EQ(preview.getpoint(x, y), title.getpoint(x, y));
    fs::remove_all(folder);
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

// The networks are read while the request is: a broken model file is still
// reported in the search, and only for a request that holds up.
TEST_F(CardRunTest, ABrokenModelIsMetAfterTheRequest) {
  const fs::path broken = root_ / "broken.model";
  std::ofstream(broken) << "not a model";
  const PersonModels brokenSegmenter{broken, CAMEO_TEST_DETECTOR_MODEL_PATH, CAMEO_TEST_POSE_MODEL_PATH,
                                     CAMEO_TEST_FULL_FACE_MODEL_PATH};
  // The detector is read first, and the other networks after it, whether or not it reads.
  const PersonModels brokenDetector{CAMEO_TEST_MODEL_PATH, broken, CAMEO_TEST_POSE_MODEL_PATH,
                                    CAMEO_TEST_FULL_FACE_MODEL_PATH};
  // A FIFO nobody writes to: refused at once, not waited on for ever.
  const fs::path fifo = root_ / "broken.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const PersonModels fifoDetector{CAMEO_TEST_MODEL_PATH, fifo, CAMEO_TEST_POSE_MODEL_PATH,
                                  CAMEO_TEST_FULL_FACE_MODEL_PATH};
  struct Case {
    const char* name;
    PersonModels models;
    std::string photo;
    std::string code;
    std::string phase;
  };
  const Case cases[] = {
      {"a request that does not hold up", brokenSegmenter, "not a photograph", "PERSON_IMAGE_INVALID", "validating"},
      {"a good request", brokenSegmenter, readFile(CAMEO_SAMPLE_PORTRAIT), "PERSON_PROCESSING_FAILED", "segmenting"},
      {"a good request, the detector broken", brokenDetector, readFile(CAMEO_SAMPLE_PORTRAIT),
       "PERSON_PROCESSING_FAILED", "segmenting"},
      {"a good request, the detector a FIFO", fifoDetector, readFile(CAMEO_SAMPLE_PORTRAIT),
       "PERSON_PROCESSING_FAILED", "segmenting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeRequest(c.photo, "Grace Hopper");
    EXPECT_EQ(run({}, c.models), 1);
    auto result = document("result.json");
    EXPECT_EQ(result["error"], c.code) << result["detail"];
    EXPECT_EQ(document("progress.json")["phase"], c.phase);
    if (c.phase == "segmenting") {
      EXPECT_NE(result["detail"].get<std::string>().find("broken."), std::string::npos) << result["detail"];
    }
    EXPECT_TRUE(outputFolders().empty());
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
