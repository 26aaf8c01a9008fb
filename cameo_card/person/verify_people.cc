#include "person/verify_people.h"

#include <algorithm>

#include "person/body_shape.h"
#include "person/face_proposals.h"
#include "person/search_clock.h"
#include "person/upright_frame.h"
#include "person/verification.h"

namespace cameo {

using search_clock::Clock;
using search_clock::millisecondsSince;

namespace {

// Whether a face proposes someone new: no kept person's box holds its
// centre, and it stays a face when seen again with its head and shoulders.
bool newFaceHoldsUp(const DetectedFace& face, const VerifiedPeople& verified, FaceDetector& faces,
                    const ImagePyramid& guideLevels) {
  const double x = (face.x0 + face.x1) / 2.0, y = (face.y0 + face.y1) / 2.0;
  auto holds = [&](const PixelBox& b) { return x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1; };
  if (std::any_of(verified.people.begin(), verified.people.end(), holds) ||
      std::any_of(verified.posePeople.begin(), verified.posePeople.end(), holds))
    return false;
  const RgbImage& guide = guideLevels.level(0);
  const PixelBox faceBox{face.x0, face.y0, face.x1, face.y1};
  const CropTransform window{cropAround(faceBox.grown(kFaceLookAgainGrow), guide.width, guide.height),
                             faces.inputSize()};
  const std::vector<DetectedFace> again = faces.detect(sampleCrop(guideLevels, window), 0.0f);
  return !again.empty() && again.front().score >= kFaceSeenAgain;
}

// The faces scoring at least minScore on the crop `transform` samples, best
// first, their boxes in the guide's pixels (their points stay the crop's).
std::vector<DetectedFace> facesOnCrop(FaceDetector& faces, const ImagePyramid& guideLevels,
                                      const CropTransform& transform, float minScore) {
  std::vector<DetectedFace> found = faces.detect(sampleCrop(guideLevels, transform), minScore);
  for (DetectedFace& face : found) {
    face.x0 = float(transform.imageX(face.x0)), face.x1 = float(transform.imageX(face.x1));
    face.y0 = float(transform.imageY(face.y0)), face.y1 = float(transform.imageY(face.y1));
  }
  return found;
}

// `box` raised to hold its person's head, when the face network finds it on
// a window around the box's top (raisedToHead).
PixelBox withOwnHead(const PixelBox& box, FaceDetector& faces, const ImagePyramid& guideLevels) {
  const RgbImage& guide = guideLevels.level(0);
  const double side = kHeadWindow * box.width(), centreX = (box.x0 + box.x1) / 2;
  const PixelBox top{centreX - side / 2, box.y0 - side / 2, centreX + side / 2, box.y0 + side / 2};
  const CropTransform transform{closeAround(top, guide.width, guide.height), faces.inputSize()};
  // Best face first: the first that is the box's own head decides.
  for (const DetectedFace& face : facesOnCrop(faces, guideLevels, transform, kOwnHeadSeen))
    if (isOwnHead(face, box, kHeadAboveBox)) return raisedToHead(box, face);
  return box;
}

}  // namespace

VerifiedPeople verifyPeople(const Proposals& proposals, PosePresence& pose, FaceDetector& faces,
                            const ImagePyramid& guideLevels, PersonSearchReport& seen) {
  const Clock::time_point start = Clock::now();
  const RgbImage& guide = guideLevels.level(0);
  // The pose network sees each proposal as it was trained to: a square crop
  // around one person, upright in it (a body lying turned quarterTurns on
  // the crop its upright frame will give it). Its landmarks come from the
  // same run as its presence.
  std::vector<float> reaches(proposals.detections.people.size(), -1);
  auto lookAt = [&](const PixelBox& box, int quarterTurns, float& reach) {
    const RgbImage crop =
        quarterTurns != 0
            ? sampleCrop(guideLevels,
                         uprightCropAround(box, quarterTurns, guide.width, guide.height, PosePresence::kInputSize))
            : sampleCrop(guideLevels,
                         CropTransform{cropAround(box, guide.width, guide.height), PosePresence::kInputSize});
    reach = armReach(pose.landmarks(crop));
    return PoseLook{pose.presence(crop), reach >= kHumanArmReach};
  };
  std::vector<Candidate> candidates;
  for (const ProposedPerson& found : proposals.detections.people)
    candidates.push_back({found.score, -1, Verdict::kNothing, found.box});
  const Scene scene = proposals.detections.crowd ? Scene::kCrowd : Scene::kOrdinary;
  VerifiedPeople verified;
  // The face network looks for a proposal's own head on the same crop.
  auto ownHeadOn = [&](const PixelBox& box) {
    const CropTransform transform{cropAround(box, guide.width, guide.height), faces.inputSize()};
    float best = 0;
    for (const DetectedFace& face : facesOnCrop(faces, guideLevels, transform, 0.0f))
      if (isOwnHead(face, box)) best = std::max(best, face.score);
    return best;
  };
  verified.any = verifyCandidates(
      candidates, [&](size_t i) { return lookAt(candidates[i].box, 0, reaches[i]); }, scene,
      [&](size_t i) { return ownHeadOn(candidates[i].box); });
  for (size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& candidate = candidates[i];
    const bool kept = candidate.verdict != Verdict::kNothing;
    seen.proposals.push_back({candidate.box, candidate.score, candidate.presence, candidate.verdict == Verdict::kPerson,
                              kept, false, reaches[i]});
    if (!kept) continue;
    if (scene == Scene::kCrowd && candidate.verdict == Verdict::kPerson && candidate.score < kPersonScore) {
      verified.posePeople.push_back(candidate.box);
    } else {
      verified.people.push_back(candidate.box);
      verified.presences.push_back(candidate.presence);
      verified.doubtful.push_back(candidate.verdict == Verdict::kCompanion || candidate.score < kPersonScore);
      verified.quarterTurns.push_back(0);
    }
  }
  for (PixelBox& box : verified.people) box = withOwnHead(box, faces, guideLevels);
  // A face the detector's people do not hold is a person when the face is
  // seen twice: the pose network confirms the body, or, doubtful, the
  // segmenter will.
  for (const DetectedFace& face : proposals.faces) {
    if (!newFaceHoldsUp(face, verified, faces, guideLevels)) continue;
    const int quarterTurns = faceQuarterTurns(face);
    const PixelBox body = bodyFromFace(face, quarterTurns, guide.width, guide.height);
    if (!(body.width() > 0) || !(body.height() > 0)) continue;
    float reach = -1;
    const PoseLook look = lookAt(body, quarterTurns, reach);
    const bool confirmed = look.presence >= kPosePresent && look.humanBody;
    verified.people.push_back(body);
    verified.presences.push_back(look.presence);
    verified.doubtful.push_back(!confirmed);
    verified.quarterTurns.push_back(quarterTurns);
    verified.any = true;
    seen.proposals.push_back({body, face.score, look.presence, confirmed, true, true, reach});
  }
  seen.verifyMs = millisecondsSince(start);
  return verified;
}

}  // namespace cameo
