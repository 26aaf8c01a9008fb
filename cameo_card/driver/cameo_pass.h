#pragma once
// The card-making work of a run, from the request to the four images.

#include <filesystem>
#include <functional>

#include "driver/run.h"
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

}  // namespace cameo
