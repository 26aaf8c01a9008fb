#pragma once
// Which of the detector's proposals are people. The detector tells people
// from animals well but not perfectly: a swan's neck or a cat can score as
// high as a dark, partly hidden person. The pose landmark network's presence
// score settles the middle ground: it is high on a human body, even from
// behind, and near zero on animals and things, but low on people too small or
// too close up to show a pose, where the detector is sure instead.
//
// A proposal is
// - a person when the detector is sure (score >= kSureScore), or when the
//   pose network confirms it (presence >= kPosePresent, on a body of human
//   shape: body_shape.h) and the detector sees at least something like a
//   person (score >= kProposalScore);
// - a companion when the detector's own threshold is met (score >=
//   kPersonScore) and the pose network does not flatly deny it (presence >=
//   kPoseDenied, or not checked): a small face in a crowd, a spectator;
// - a companion, too, when the pose network denies it but the face network
//   finds its own head in its crop (isOwnHead, face_proposals.h) at
//   kOwnHeadSeen: in a group photograph the pose network, trained on one
//   person per crop, denies upright men in suits (0.00-0.31) whose crops
//   hold several heads, and gives the same men 0.65-0.97 on other framings
//   of them (the box's top, a close or a wider window), as it gives swans
//   (0.98) and a hotel's window (0.99) on theirs: no framing is the better
//   judge. The face network is: on any proposal's crop of the photographs
//   without people its best head 0.54 (a motorcycle's part; swans'
//   reflections 0.53, a hotel 0.52), on the back row's 0.71-0.93;
// - nothing otherwise.
// A photograph holds people when at least one proposal is a person; then
// its people and companions are segmented. Companions alone are not enough.
//
// A proposal the detector is not sure of, whose box lies mostly inside the
// boxes of people already kept (better scored) and of its own scale, is
// nothing new: a box around a player's legs and the table under them, or
// around two of three people side by side. The pose network would confirm
// it, since its crop shows a person, but its own crop would bring in what
// lies between and around them. A much smaller box inside a large one is
// left to the checks: a small person far behind a close one.

#include <functional>
#include <vector>

#include "person/person_crop.h"

namespace cameo {

// Thresholds measured on photographs of people (alone, in groups, from
// behind, close up) and of animals, statues and things; each is in the
// middle of the range that separated them.
constexpr float kProposalScore = 0.2f;  // below: not worth checking
constexpr float kPersonScore = 0.43f;   // the detector's own threshold
constexpr float kSureScore = 0.6f;      // above every non-person seen (0.52)
constexpr float kPosePresent = 0.6f;    // non-persons <= 0.49, people >= 0.7
constexpr float kPoseDenied = 0.05f;    // things and drums ~0; faces in a crowd >= 0.09

// Share of a proposal's box inside better kept boxes from which it is
// nothing new: boxes of distinct people beside each other overlap far less.
constexpr double kCoveredShare = 0.6;
// Kept boxes larger than this many times a proposal's are not of its scale.
constexpr double kCoveringScale = 4.0;

// Pose checks per photograph, best-scored proposals first; a crowd's tail is
// taken on the detector's word (each check costs a network run; twice as
// many found one more small person in a night crowd, and nobody in a group
// photograph or in the stands behind a footballer, for a fifth more time).
constexpr int kMaxPoseChecks = 8;

// In a crowd of small people (see detection_windows.h) the detector's weak
// proposals are many (88 in a night crowd) and small people lie far down
// their ranks (a kneeling drummer 77th, at 0.22), so more of them are
// checked. Among them the pose network passes kPosePresent on things too: a
// banner's letter, a pole, a drum with a hand behind it (0.66-0.67); people
// score 0.76 and up, even blurred by their movement. There a proposal the
// detector does not believe in is a person only at kCrowdPoseSure, midway.
// (In a group photograph the further checks found nobody new.)
constexpr int kMaxCrowdPoseChecks = 64;
constexpr float kCrowdPoseSure = 0.71f;

// A face at least this sure is a head: the middle of 0.54 and 0.71 above.
// It is a witness for every proposal the pose network is asked about: taken
// only at the detector's threshold, the back row's two men it scores 0.428
// stayed out, and beside them the man it scores 0.47 as well (the segmenter
// took them for his ground).
constexpr float kOwnHeadSeen = 0.62f;

enum class Verdict { kNothing, kCompanion, kPerson };
enum class Scene { kOrdinary, kCrowd };

struct Candidate {
  float score = 0;       // the detector's
  float presence = -1;   // the pose network's, -1 when not checked
  Verdict verdict = Verdict::kNothing;
  PixelBox box;          // where the detector saw it
  bool humanBody = true; // the body the pose network placed has a human shape (when checked)
  float head = -1;       // the face network's on its own head, -1 when not asked
};

// What the pose network says of a candidate's crop.
struct PoseLook {
  float presence = 0;
  bool humanBody = true;
};

// The share of `box` that lies inside at least one of `others` (0 for an
// empty box), estimated on a 16 x 16 grid of points.
double coveredShare(const PixelBox& box, const std::vector<PixelBox>& others);

// Decides every candidate (given best score first), asking look(i) for the
// pose network's look at candidate i only where it matters, at most
// kMaxPoseChecks times (kMaxCrowdPoseChecks in a crowd), and ownHead(i)
// for the face network's score on candidate i's own head (0 when none is
// found) only for a checked candidate that would otherwise be nothing, when
// ownHead is given. Returns true when at least one is a person.
bool verifyCandidates(std::vector<Candidate>& candidates, const std::function<PoseLook(size_t)>& look,
                      Scene scene = Scene::kOrdinary, const std::function<float(size_t)>& ownHead = {});

}  // namespace cameo
