#include "person/verify_people.h"

#include <algorithm>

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

}  // namespace

VerifiedPeople verifyPeople(const Proposals& proposals, PosePresence& pose, FaceDetector& faces,
                            const ImagePyramid& guideLevels, PersonSearchReport& seen) {
  const Clock::time_point start = Clock::now();
  const RgbImage& guide = guideLevels.level(0);
  // The pose network sees each proposal as it was trained to: a square crop
  // around one person, upright in it (a body lying turned quarterTurns on
  // the crop its upright frame will give it).
  auto presenceOn = [&](const PixelBox& box, int quarterTurns) {
    if (quarterTurns != 0)
      return pose.presence(sampleCrop(
          guideLevels, uprightCropAround(box, quarterTurns, guide.width, guide.height, PosePresence::kInputSize)));
    const CropTransform transform{cropAround(box, guide.width, guide.height), PosePresence::kInputSize};
    return pose.presence(sampleCrop(guideLevels, transform));
  };
  std::vector<Candidate> candidates;
  for (const ProposedPerson& found : proposals.detections.people)
    candidates.push_back({found.score, -1, Verdict::kNothing, found.box});
  const Scene scene = proposals.detections.crowd ? Scene::kCrowd : Scene::kOrdinary;
  VerifiedPeople verified;
  verified.any = verifyCandidates(candidates, [&](size_t i) { return presenceOn(candidates[i].box, 0); }, scene);
  for (const Candidate& candidate : candidates) {
    const bool kept = candidate.verdict != Verdict::kNothing;
    seen.proposals.push_back({candidate.box, candidate.score, candidate.presence, candidate.verdict == Verdict::kPerson, kept});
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
  // A face the detector's people do not hold is a person when the face is
  // seen twice: the pose network confirms the body, or, doubtful, the
  // segmenter will.
  for (const DetectedFace& face : proposals.faces) {
    if (!newFaceHoldsUp(face, verified, faces, guideLevels)) continue;
    const int quarterTurns = faceQuarterTurns(face);
    const PixelBox body = bodyFromFace(face, quarterTurns, guide.width, guide.height);
    if (!(body.width() > 0) || !(body.height() > 0)) continue;
    const float presence = presenceOn(body, quarterTurns);
    verified.people.push_back(body);
    verified.presences.push_back(presence);
    verified.doubtful.push_back(presence < kPosePresent);
    verified.quarterTurns.push_back(quarterTurns);
    verified.any = true;
    seen.proposals.push_back({body, face.score, presence, presence >= kPosePresent, true, true});
  }
  seen.verifyMs = millisecondsSince(start);
  return verified;
}

}  // namespace cameo
