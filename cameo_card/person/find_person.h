#pragma once
// Finds the people in the photograph and lays their mask over the canvas.
//
// Propose, verify, segment: a detector that knows people from animals and
// things proposes person boxes on the whole photograph; the proposals that
// hold up become people; each person is segmented on their own square crop
// at the segmentation network's full input size, and only the part of each
// answer that lies around them is kept. The union of those answers becomes
// a matte (an opaque region with a soft band along its edge, fitted to the
// photograph's edges) and is checked for coverage.

#include <filesystem>
#include <memory>
#include <vector>

#include "core/canvas.h"
#include "imaging/image.h"
#include "person/person_crop.h"
#include "person/search_report.h"

namespace cameo {

struct PersonModels {
  std::filesystem::path segmenter;  // the 256 x 256 segmentation network
  std::filesystem::path detector;   // the people detector's model description
  std::filesystem::path pose;       // the pose landmark network
  std::filesystem::path face;       // the face detector, a second proposer
};

// What the person layer is cut with: the mask as an image stretched over
// exactly the canvas (kept after its first render), and the people's own
// colours at the mask's soft pixels.
struct PersonMatte {
  Image mask;
  std::shared_ptr<const EdgeColours> edgeColours;
};

// The search's networks, read and built on two threads of their own from
// the moment this is made: reading and building them costs as much as
// running them, and needs nothing from the photograph, so it can overlap
// other work (the request's intake, the photograph's decode). A failure is
// kept for findPerson to throw. Destroyed unused, it waits for the reading.
class PersonNetworksLoading {
 public:
  explicit PersonNetworksLoading(const PersonModels& models);
  ~PersonNetworksLoading();
  PersonNetworksLoading(const PersonNetworksLoading&) = delete;
  PersonNetworksLoading& operator=(const PersonNetworksLoading&) = delete;

  struct Networks;

 private:
  friend PersonMatte findPerson(const Image&, const Canvas&, PersonNetworksLoading&, PersonSearchReport*);
  std::unique_ptr<Networks> networks_;
};

// Runs the search on the photograph, refines the people's mask towards the
// photograph's edges and estimates their colours where it is soft. Throws IntroError "PERSON_NOT_FOUND" when no
// person holds up or the final mask covers too little, or the models' own
// error (a bad model file, a failed inference). Fills *report, when given,
// as far as the search got. The networks are used once.
PersonMatte findPerson(const Image& photograph, const Canvas& canvas, PersonNetworksLoading& networks,
                       PersonSearchReport* report = nullptr);

// The same, reading the networks first.
PersonMatte findPerson(const Image& photograph, const Canvas& canvas, const PersonModels& models,
                       PersonSearchReport* report = nullptr);

}  // namespace cameo
