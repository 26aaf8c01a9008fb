#pragma once
// The card-making work of a run, from the request to the four images.

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "core/canvas.h"
#include "driver/run.h"
#include "imaging/image.h"
#include "layers/title_layer.h"
#include "person/find_person.h"

namespace cameo {

struct CardSettings {
  // Where the output folder goes below; asked only when the folder is made.
  std::function<std::filesystem::path()> homeFolder;
  PersonModels models;  // the people detector and the segmentation network
  // Filled, when set, with what the search for people saw (for evaluation).
  PersonSearchReport* personReport = nullptr;
};

// Reads the request, finds the person, and writes background.png, person.png,
// title.png and preview.png into a new output folder, announcing
// "segmenting" and "compositing" on the way.
PassResult makeCard(const JobFolder& job, const Announce& announce, const CardSettings& settings);

// The layers that need no person, made in memory on a thread of their own
// while the person search runs: the search keeps one core busy and leaves
// the other idle for most of its time. First background.png's bytes, whose
// render also fills the kept background the preview reuses (and decodes
// the photograph), then the title card and title.png's bytes; all on one
// core, so the search keeps its own. Nothing is written to disk here.
// Destroyed early (a search that fails, a cancelled run), the work stops at
// its next piece of rows.
class LayersAhead {
 public:
  // `background` must be kept after its first render (keptAfterFirstRender).
  LayersAhead(const Image& background, const Canvas& canvas, const std::string& title, const std::string& subtitle);

  // Wait for the work; each throws what making its layer threw.
  const std::string& backgroundPng();
  const TitleLayer& titleLayer();

 private:
  void wait();

  std::string backgroundPng_;
  std::exception_ptr backgroundError_;
  std::optional<TitleLayer> title_;
  std::exception_ptr titleError_;
  std::jthread worker_;  // last: stopped and joined before what it fills goes
};

// The compositing phase of makeCard: writes the four images of a card of
// `canvas` into `folder`, from the person and background layers' recipes
// and what was made ahead, in the order background, person, title, preview.
void writeCardImages(const Image& person, const Image& background, LayersAhead& ahead, const Canvas& canvas,
                     const std::filesystem::path& folder);

}  // namespace cameo
