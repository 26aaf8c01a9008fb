#pragma once
// Verify: which proposals are people, and how far each is trusted.
//
// The detector's proposals are decided by verifyCandidates (verification.h):
// the detector's score, and the pose network's presence on a crop around
// the box where the score leaves doubt, with the shape of the body it placed
// there (body_shape.h), and the face network's on the same crop, for the
// proposal's own head, where the pose network denies it. A face that no
// kept person holds is looked at again with its head and shoulders; one
// that stays a face proposes the body it implies (face_proposals.h), turned
// as the face looks, which the pose network checks with the body upright in
// its crop (upright_frame.h). Whoever only one witness vouches for is
// doubtful: the segmenter gets the casting vote (segment_people.h).
//
// Coordinates: the guide's pixels, x to the right and y down.

#include <vector>

#include "person/propose_people.h"
#include "person/search_report.h"
#include "segmentation/face_detector.h"
#include "segmentation/pose_presence.h"

namespace cameo {

// A face no kept person holds is looked at again, on a window around it
// grown by kFaceLookAgainGrow of its size on every side (head, shoulders
// and some of what surrounds them), and proposes a person only when that
// look scores at least kFaceSeenAgain. Measured on faces that scored at
// least 0.5 at first: people's 0.57-0.96 (a dark sideways player 0.57-0.59,
// a man half behind a cue 0.57); a kingfisher's head 0.14-0.15, a
// macaque's 0.17, swans' 0.28. The look is taken as the photograph lies,
// even at a face on its side: turned upright with the face, it raised the
// sideways player to 0.78 but a macaque in a photograph turned on its side
// to 0.54 (0.29 as it lies), and the pose network took the macaque's
// turned body for a person (0.99).
constexpr double kFaceLookAgainGrow = 2.0;
constexpr float kFaceSeenAgain = 0.43f;

// Every person's box is raised to hold their head where the detector began
// it lower (raisedToHead, face_proposals.h): the face network looks on a
// square kHeadWindow box widths wide around the middle of the box's top.
constexpr double kHeadWindow = 1.2;

struct VerifiedPeople {
  std::vector<PixelBox> people;      // each segmented on a crop of their own
  std::vector<float> presences;      // the pose network's on each one's crop, -1 when not asked
  std::vector<bool> doubtful;        // only one witness: the segmenter has the casting vote
  std::vector<int> quarterTurns;     // how each lies, 0 to 3 as faceQuarterTurns counts: 0 for the detector's people
  std::vector<PixelBox> posePeople;  // crowd members only the pose network vouches for, cut by it alone
  bool any = false;                  // someone is a person in their own right
};

// guideLevels: the guide and its halvings. Adds every proposal to the
// report, in guide pixels.
VerifiedPeople verifyPeople(const Proposals& proposals, PosePresence& pose, FaceDetector& faces,
                            const ImagePyramid& guideLevels, PersonSearchReport& seen);

}  // namespace cameo
