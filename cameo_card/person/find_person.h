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

namespace cameo {

struct PersonModels {
  std::filesystem::path segmenter;  // the 256 x 256 segmentation network
  std::filesystem::path detector;   // the people detector's model description
  std::filesystem::path pose;       // the pose landmark network
  std::filesystem::path face;       // the face detector, a second proposer
};

// What a search saw and decided, for evaluation and tests; not needed to
// make a card.
struct PersonSearchReport {
  struct Proposal {
    PixelBox box;            // in canvas pixels, top-left origin, y down
    float detectorScore = 0;
    float posePresence = -1;  // -1: not checked
    bool person = false;      // a person in its own right
    bool segmented = false;   // a person or a companion of one
    bool fromFace = false;    // proposed by a face (detectorScore is then the face's score)
  };
  std::vector<Proposal> proposals;  // best first
  float bestPersonScore = 0;        // anywhere in the photograph
  float bestOtherScore = 0;         // of any other kind of thing
  int crops = 0;                    // segmentation runs
  int poseMasks = 0;                // crops whose mask the pose network's joined
  int bodyLooks = 0;                // pose masks taken from a second look at the body's own window
  int closeLooks = 0;               // looks at a lone person on a window their box fills
  int crowdPatches = 0;             // doubtful people left out: no figure against their ground
  int unseen = 0;                   // doubtful people left out: the segmenter (or, for a crowd member
                                    // only the pose network vouches for, its second look) sees nothing there
  double maskShare = 0;             // of the final mask above the coverage threshold
  double detectMs = 0, verifyMs = 0, faceMs = 0, segmentMs = 0, refineMs = 0;  // wall clock
  double searchCpuMs = 0;  // CPU time of detecting, verifying and segmenting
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
