/*
 * Runs runJob over real folders on disk and checks its exit status and the JSON documents it
 * leaves behind. The fixture gives each test an empty folder, and ScriptedPass takes the place of
 * the image work: it announces phases and can throw or create the cancel marker at a chosen point.
 * The phase left in progress.json then shows how far a run got, while result.json shows how it
 * ended.
 */
#include "driver/run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "core/intro_error.h"

namespace cameo {
namespace {

namespace fs = std::filesystem;

class JobFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run in parallel out of each other's
    // folders.
    folder_ = fs::temp_directory_path() / ("cameo_run_test_" + std::to_string(getpid()) + "_" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    // Gives the owner full rights back first, since remove_all cannot empty a folder it may not
    // write to.
    fs::permissions(folder_, fs::perms::owner_all);
    fs::remove_all(folder_);
  }

  // Yields nullopt when the file cannot be opened; content that is not JSON makes parse throw,
  // which fails the test.
  std::optional<nlohmann::json> document(const std::string& name) const {
    std::ifstream in(folder_ / name);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str());
  }
  std::string phaseOnDisk() const {
    auto progress = document("progress.json");
    return progress ? progress->at("phase").get<std::string>() : "(none)";
  }

  fs::path folder_;
};

// A pass that behaves like the real one: announces the two inner phases,
// optionally drops the cancel marker or throws at a named point.
struct ScriptedPass {
  std::string throwAt;          // "segmenting", "compositing", "end" or ""
  std::string cancelBefore;     // phase whose announcement finds the marker
  std::function<void()> error;  // throws the error to report

  PassResult operator()(const JobFolder& job, const Announce& announce) const {
    // The order matters: marker, then error, then announcement. With throwAt "compositing" the
    // error leaves before that phase is announced, so progress.json still says "segmenting".
    auto step = [&](Phase phase) {
      if (cancelBefore == phaseName(phase)) std::ofstream(job.entry("cancel"));
      if (throwAt == phaseName(phase)) error();
      announce(phase);
    };
    step(Phase::kSegmenting);
    step(Phase::kCompositing);
    // "ready" is announced by runJob after the pass returns, so step never sees it and the marker
    // has to be dropped here.
    if (cancelBefore == "ready") std::ofstream(job.entry("cancel"));
    if (throwAt == "end") error();
    // The "out" folder is never created; runJob only builds path strings from it.
    return {job.path() / "out", {640, 480}};
  }
};

TEST_F(JobFolderTest, FailuresEndWithTheirCodeAndThePhaseReached) {
  struct Case {
    const char* name;
    ScriptedPass pass;
    std::string code;
    std::string detail;  // empty: any text
    std::string phase;
  };
  auto intro = [](const char* code) { return [code] { fail(code); }; };
  // An IntroError reports its own code, while the runtime_error case must come out as
  // PERSON_PROCESSING_FAILED with what() as the detail. The last column is the phase announced
  // before the failure.
  const Case cases[] = {
      {"not found while segmenting", {"compositing", "", intro("PERSON_NOT_FOUND")}, "PERSON_NOT_FOUND",
       R"(IntroError(message: "PERSON_NOT_FOUND"))", "segmenting"},
      {"title render after compositing", {"end", "", intro("PERSON_TITLE_RENDER")}, "PERSON_TITLE_RENDER",
       R"(IntroError(message: "PERSON_TITLE_RENDER"))", "compositing"},
      {"platform error", {"end", "", [] { throw std::runtime_error("disk full"); }}, "PERSON_PROCESSING_FAILED",
       "disk full", "compositing"},
      {"invalid image during intake", {"segmenting", "", intro("PERSON_IMAGE_INVALID")}, "PERSON_IMAGE_INVALID",
       R"(IntroError(message: "PERSON_IMAGE_INVALID"))", "validating"},
      {"cancel at segmenting", {"", "segmenting", {}}, "CANCELLED", R"(IntroError(message: "CANCELLED"))",
       "validating"},
      {"cancel while images are written", {"", "ready", {}}, "CANCELLED", R"(IntroError(message: "CANCELLED"))",
       "compositing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one folder. A marker left by one would cancel the next at its first
    // announcement, and an old progress.json could pass for the new run's phase.
    fs::remove(folder_ / "cancel");
    fs::remove(folder_ / "progress.json");
    EXPECT_EQ(runJob(JobFolder(folder_), c.pass), 1);
    auto result = document("result.json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->size(), 2u);
    EXPECT_EQ(result->at("error"), c.code);
    EXPECT_EQ(result->at("detail"), c.detail);
    EXPECT_EQ(phaseOnDisk(), c.phase);
  }
}

TEST_F(JobFolderTest, SuccessDocumentNamesFourImagesInTheFolder) {
  // This text is not JSON, so the parse below succeeds only if the run replaced the file.
  std::ofstream(folder_ / "result.json") << "left by an earlier run";
  EXPECT_EQ(runJob(JobFolder(folder_), ScriptedPass{}), 0);
  auto result = document("result.json");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->size(), 7u);
  const std::string out = (folder_ / "out").string();
  EXPECT_EQ(result->at("folder"), out);
  for (const char* key : {"background", "person", "title", "preview"})
    EXPECT_EQ(result->at(key), out + "/" + key + ".png") << key;
  // The JSON library treats 640 and 640.0 as equal, so the integer type needs its own check.
  EXPECT_TRUE(result->at("width").is_number_integer());
  EXPECT_EQ(result->at("width"), 640);
  EXPECT_EQ(result->at("height"), 480);
  EXPECT_EQ(phaseOnDisk(), "ready");
  // Compact, as a plain writer makes it.
  std::ifstream in(folder_ / "progress.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, R"({"phase":"ready"})");
}

TEST_F(JobFolderTest, CancelMarkerPresentAtStartStopsBeforeAnything) {
  // The marker counts by its existence, whatever kind of entry it is.
  for (bool markerIsFolder : {false, true}) {
    SCOPED_TRACE(markerIsFolder ? "folder" : "empty file");
    if (markerIsFolder) fs::create_directory(folder_ / "cancel");
    else std::ofstream(folder_ / "cancel");
    bool passRan = false;
    // runJob announces "validating" before it calls the pass, and that announcement must already
    // fail on the marker.
    EXPECT_EQ(runJob(JobFolder(folder_), [&](const JobFolder&, const Announce&) -> PassResult {
                passRan = true;
                return {};
              }),
              1);
    EXPECT_FALSE(passRan);
    // The marker is noticed before the phase is written, so not even "validating" reaches the
    // disk.
    EXPECT_FALSE(fs::exists(folder_ / "progress.json"));
    EXPECT_EQ(document("result.json")->at("error"), "CANCELLED");
    EXPECT_TRUE(fs::exists(folder_ / "cancel")) << "the marker is the host's to remove";
    fs::remove(folder_ / "cancel");
  }
}

TEST_F(JobFolderTest, MissingOrUnwritableFolderFailsWithoutWritingAnything) {
  const fs::path missing = folder_ / "does-not-exist";
  // The failure document cannot be written here either; runJob swallows that second error, and the
  // exit status is the only report.
  EXPECT_EQ(runJob(JobFolder(missing), ScriptedPass{}), 1);
  EXPECT_FALSE(fs::exists(missing));

  // A regular file where the folder must be: nothing can be written below
  // it, whatever the permissions, so the case holds for root too.
  const fs::path notAFolder = folder_ / "not-a-folder";
  std::ofstream(notAFolder) << "x";
  EXPECT_EQ(runJob(JobFolder(notAFolder), ScriptedPass{}), 1);
  std::ifstream in(notAFolder);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "x");
  // The one entry is not-a-folder itself: no temporary file was left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

TEST_F(JobFolderTest, FailedDocumentWriteLeavesOldDocumentAndNoTemporaryFiles) {
  std::ofstream(folder_ / "progress.json") << R"({"phase":"validating"})";
  // A folder in the way of the rename makes the replacement fail.
  fs::create_directory(folder_ / "result.json");
  std::ofstream(folder_ / "result.json" / "keep");
  // The pass itself succeeds. Writing the success document fails, the failure document then meets
  // the same obstacle at the same path, and runJob returns 1.
  EXPECT_EQ(runJob(JobFolder(folder_), ScriptedPass{}), 1);
  EXPECT_TRUE(fs::is_directory(folder_ / "result.json"));
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(folder_)) {
    ++entries;
    // AtomicFileWriter appends a dot and six characters to the target's name, as in
    // result.json.Ab12Cd, so ".json." matches a leftover temporary file but not progress.json.
    EXPECT_EQ(entry.path().filename().string().find(".json."), std::string::npos) << entry.path();
  }
  EXPECT_EQ(entries, 2u);  // progress.json and the folder in the way
}

}  // namespace
}  // namespace cameo
