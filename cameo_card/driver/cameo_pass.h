#pragma once
// The card-making work of a run, from the request to the four images.

#include <filesystem>
#include <functional>
#include <string>

#include "core/canvas.h"
#include "driver/run.h"
#include "imaging/image.h"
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

// The compositing phase of makeCard: writes the four images of a card of
// `canvas` into `folder`, from the person and background layers' recipes.
void writeCardImages(const Image& person, const Image& background, const Canvas& canvas, const std::string& title,
                     const std::string& subtitle, const std::filesystem::path& folder);

}  // namespace cameo
