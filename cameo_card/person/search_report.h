#pragma once
// What a search for people saw and decided, step by step, for evaluation
// and tests; nothing in it is needed to make a card.

#include <vector>

#include "person/person_crop.h"

namespace cameo {

struct PersonSearchReport {
  struct Proposal {
    PixelBox box;            // top-left origin, y down: in the searched guide's pixels
                             // during the search, in canvas pixels once it returns
    float detectorScore = 0;
    float posePresence = -1;  // -1: not checked
    bool person = false;      // a person in its own right
    bool segmented = false;   // a person or a companion of one
    bool fromFace = false;    // proposed by a face (detectorScore is then the face's score)
    float armReach = -1;      // of the pose network's body (body_shape.h), -1: not checked
  };
  std::vector<Proposal> proposals;  // best first
  float bestPersonScore = 0;        // anywhere in the photograph
  float bestOtherScore = 0;         // of any other kind of thing
  int crops = 0;                    // segmentation runs
  int poseMasks = 0;                // crops whose mask the pose network's joined
  int bodyLooks = 0;                // pose masks taken from a second look at the body's own window
  int closeLooks = 0;               // looks at a lone person on a window their box fills
  int crowdPatches = 0;             // doubtful people left out: no figure against their ground
  int unseen = 0;                   // crowd members only the pose network vouches for, left out:
                                    // its second look sees no body there
  int orientation = 1;              // the one the search looked at the photograph in (EXIF's 1 to 8)
  double maskShare = 0;             // of the final mask above the coverage threshold
  double detectMs = 0, verifyMs = 0, faceMs = 0, segmentMs = 0, refineMs = 0;  // wall clock
  double searchCpuMs = 0;  // CPU time of detecting, verifying and segmenting
};

}  // namespace cameo
