#include "person/find_person.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <future>
#include <stdexcept>

#include "core/intro_error.h"
#include "segmentation/coverage.h"
#include "segmentation/foreground_estimation.h"
#include "segmentation/mask_refinement.h"
#include "segmentation/people_detector.h"
#include "segmentation/person_segmenter.h"
#include "segmentation/pose_presence.h"
#include "person/detection_windows.h"
#include "person/face_proposals.h"
#include "segmentation/face_detector.h"
#include "person/verification.h"

namespace cameo {
namespace {

// A person's answer is believed inside their box grown by kKeepGrow of its
// longer side, fading out over a further kKeepFade: detector boxes cut off a
// hand or a strand of hair now and then, but the cat beside a person, or the
// table in front, lies beyond.
constexpr double kKeepGrow = 0.04;

// The face detector looks at the guide's halving whose long side is nearest
// above this: it letterboxes into 192 pixels, and averaging a larger image
// down costs time for nothing.
constexpr int64_t kFaceLookLongSide = 384;
// A face no kept person holds is looked at again, on a window around it
// grown by kFaceLookAgainGrow of its size on every side (head, shoulders
// and some of what surrounds them), and proposes a person only when that
// look scores at least kFaceSeenAgain. Measured on faces that scored at
// least 0.5 at first: people's 0.57-0.96 (a dark sideways player 0.57-0.59,
// a man half behind a cue 0.57); a kingfisher's head 0.14-0.15, a
// macaque's 0.17, swans' 0.28.
constexpr double kFaceLookAgainGrow = 2.0;
constexpr float kFaceSeenAgain = 0.43f;
constexpr double kKeepFade = 0.08;

// A doubtful person is one whom only one of the detector and the pose
// network vouches for: a companion, or a person the detector scores below
// its own threshold and the pose network confirms. The segmenter then has
// the casting vote: it must see a figure there.
// - Not a patch: left out when the segmenter's mean over the band of
//   kGroundBand (of its box's longer side) beyond its kept box, where nobody
//   else stands, reaches kCrowdGround. Measured: companions in a group
//   photograph 0.06-0.15, in a night crowd 0.00-0.11, every other crop at
//   most 0.09; the crowd behind a footballer 0.65.
// - Not nothing: left out when the segmenter's mean over its box stays
//   below kSegmenterSees. Measured: people in a group photograph 0.74-0.91,
//   small people in a night crowd 0.26-0.76, a bystander on a beach 0.70;
//   blurred faces in the stands behind a footballer and a flag's folds,
//   which the pose network alone takes for bodies, 0.00; dark shapes among
//   the night crowd the segmenter finds nothing in 0.00-0.05.
constexpr double kGroundBand = 0.15;
constexpr double kCrowdGround = 0.4;
constexpr double kSegmenterSees = 0.15;

using Clock = std::chrono::steady_clock;
// CPU time of the whole process: on a shared machine the wall clock counts
// the neighbours' work as well.
double processCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The pose network's mask of the person it follows on `crop`. The network
// was trained on windows centred on the hips with the body upright; on a
// detector's box around someone leaning over a table it guesses hidden legs
// where the table's rail runs and takes the rail with them. A second look
// on the window its own landmarks give (bodyWindow) sees the body as it
// learnt bodies; a pixel is the person's only as far as both looks agree,
// which drops what either look alone invents (the rail, a flag beside a
// portrait, a blur beside a kicking player's hand). None when no body
// window is found (a head and shoulders) or the second look sees no body.
std::optional<PersonMask> secondLookMask(PosePresence& pose, const ImagePyramid& guideLevels, const RgbImage& crop,
                                         const CropTransform& transform, PersonSearchReport& seen) {
  const std::optional<TurnedWindow> window = bodyWindow(pose.landmarks(crop), transform);
  if (!window) return std::nullopt;
  const TurnedTransform turned{*window, PosePresence::kInputSize};
  const RgbImage upright = sampleCrop(guideLevels, turned);
  if (pose.presence(upright) < kPosePresent) return std::nullopt;
  ++seen.bodyLooks;
  PersonMask first = pose.segment(crop);
  const PersonMask second = turnedMaskInto(pose.segment(upright), turned, transform);
  std::transform(first.bytes.begin(), first.bytes.end(), second.bytes.begin(), first.bytes.begin(),
                 [](uint8_t a, uint8_t b) { return std::min(a, b); });
  return first;
}

// The agreement of both looks where there is one, else the first look's mask.
PersonMask bodyMask(PosePresence& pose, const ImagePyramid& guideLevels, const RgbImage& crop,
                    const CropTransform& transform, PersonSearchReport& seen) {
  std::optional<PersonMask> agreed = secondLookMask(pose, guideLevels, crop, transform, seen);
  return agreed ? std::move(*agreed) : pose.segment(crop);
}

}  // namespace

// The pose and segmentation networks, needed once the detector has run.
struct LaterNetworks {
  PosePresence pose;
  PersonSegmenter segmenter;
  FaceDetector faces;
};
struct PersonNetworksLoading::Networks {
  std::future<PeopleDetector> detector;
  std::future<LaterNetworks> later;
  std::future<void> reading;  // last: waited for before the promises' futures go
};

PersonNetworksLoading::PersonNetworksLoading(const PersonModels& models) : networks_(std::make_unique<Networks>()) {
  // One network at a time on one thread beside the request's intake and the
  // search's own thread: the detector, needed first, then the other two. A
  // failure is kept for get().
  std::promise<PeopleDetector> detector;
  std::promise<LaterNetworks> later;
  networks_->detector = detector.get_future();
  networks_->later = later.get_future();
  networks_->reading = std::async(
      std::launch::async, [models, detector = std::move(detector), later = std::move(later)]() mutable {
        try {
          detector.set_value(PeopleDetector::load(models.detector));
        } catch (...) {
          detector.set_exception(std::current_exception());
        }
        try {
          PosePresence pose = PosePresence::load(models.pose);
          PersonSegmenter segmenter = PersonSegmenter::load(models.segmenter);
          later.set_value(LaterNetworks{std::move(pose), std::move(segmenter), FaceDetector::load(models.face)});
        } catch (...) {
          later.set_exception(std::current_exception());
        }
      });
}

PersonNetworksLoading::~PersonNetworksLoading() = default;

PersonMatte findPerson(const Image& photograph, const Canvas& canvas, const PersonModels& models,
                       PersonSearchReport* report) {
  PersonNetworksLoading networks(models);
  return findPerson(photograph, canvas, networks, report);
}

PersonMatte findPerson(const Image& photograph, const Canvas& canvas, PersonNetworksLoading& networks,
                       PersonSearchReport* report) {
  PersonSearchReport scratch;
  PersonSearchReport& seen = report ? *report : scratch;
  if (!networks.networks_->detector.valid()) throw std::logic_error("the networks of a search are used once");
  std::future<LaterNetworks>& laterNetworks = networks.networks_->later;

  // One shrinking decode serves the detector, the crops and the refinement.
  const int64_t longSide = std::max(canvas.width, canvas.height);
  const double shrink =
      double(refinedGuideLongSide(longSide, std::min(canvas.width, canvas.height))) / double(longSide);
  const int guideWidth = std::max(1, int(std::lround(double(canvas.width) * shrink)));
  const int guideHeight = std::max(1, int(std::lround(double(canvas.height) * shrink)));
  RgbImage guide{guideWidth, guideHeight, photograph.renderRgb8(guideWidth, guideHeight)};

  // Crops of large windows are sampled from the guide's halvings.
  const ImagePyramid guideLevels(guide);

  // Propose and verify.
  PeopleDetector detector = networks.networks_->detector.get();
  const double cpuStart = processCpuMs();
  Clock::time_point start = Clock::now();
  const ProposedPeople detections = detectPeople(detector, guide, kProposalScore);
  seen.detectMs = millisecondsSince(start);
  seen.bestPersonScore = detections.bestPersonScore;
  seen.bestOtherScore = detections.bestOtherScore;
  std::vector<PixelBox> boxes;
  std::vector<Candidate> candidates;
  for (const ProposedPerson& found : detections.people) {
    if (found.box.width() <= 0 || found.box.height() <= 0) continue;
    boxes.push_back(found.box);
    candidates.push_back({found.score, -1, Verdict::kNothing, found.box});
  }
  LaterNetworks later = laterNetworks.get();
  PosePresence& pose = later.pose;
  PersonSegmenter& segmenter = later.segmenter;
  const Clock::time_point verifyStart = Clock::now();
  // The pose network sees each proposal as it was trained to: a square crop
  // around one person.
  const Scene scene = detections.crowd ? Scene::kCrowd : Scene::kOrdinary;
  const bool anyPerson = verifyCandidates(
      candidates,
      [&](size_t i) {
        const CropTransform transform{cropAround(boxes[i], guideWidth, guideHeight), PosePresence::kInputSize};
        return pose.presence(sampleCrop(guideLevels, transform));
      },
      scene);
  seen.verifyMs = millisecondsSince(verifyStart);
  std::vector<PixelBox> people;
  std::vector<float> presences;  // measured on the same crops as segmentation uses
  std::vector<bool> doubtful;
  std::vector<PixelBox> posePeople;  // crowd members only the pose network vouches for
  const double guideToCanvas = double(canvas.width) / double(guideWidth);
  for (size_t i = 0; i < candidates.size(); ++i) {
    const PixelBox& box = boxes[i];
    const bool kept = candidates[i].verdict != Verdict::kNothing;
    seen.proposals.push_back({{box.x0 * guideToCanvas, box.y0 * guideToCanvas, box.x1 * guideToCanvas, box.y1 * guideToCanvas},
                              candidates[i].score, candidates[i].presence, candidates[i].verdict == Verdict::kPerson, kept});
    if (kept && scene == Scene::kCrowd && candidates[i].verdict == Verdict::kPerson && candidates[i].score < kPersonScore) {
      posePeople.push_back(box);
    } else if (kept) {
      people.push_back(box);
      presences.push_back(candidates[i].presence);
      doubtful.push_back(candidates[i].verdict == Verdict::kCompanion || candidates[i].score < kPersonScore);
    }
  }
  // Faces propose people too, where no kept person stands already: a
  // close-up, a halftone print, a head cut by the frame, which the detector
  // misses. The body a face implies is checked by the pose network; one it
  // does not confirm is doubtful, and the segmenter has the casting vote.
  const Clock::time_point faceStart = Clock::now();
  bool anyFacePerson = false;
  {
    size_t level = 0;
    while (level + 1 < guideLevels.levels() &&
           std::max(guideLevels.level(level + 1).width, guideLevels.level(level + 1).height) >= kFaceLookLongSide)
      ++level;
    const RgbImage& small = guideLevels.level(level);
    const double toGuide = double(guideWidth) / double(small.width);
    auto heldByPeople = [&](double x, double y) {
      auto inside = [&](const PixelBox& b) { return x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1; };
      return std::any_of(people.begin(), people.end(), inside) || std::any_of(posePeople.begin(), posePeople.end(), inside);
    };
    for (DetectedFace face : later.faces.detect(small)) {
      face.x0 = float(face.x0 * toGuide), face.y0 = float(face.y0 * toGuide);
      face.x1 = float(face.x1 * toGuide), face.y1 = float(face.y1 * toGuide);
      if (heldByPeople((face.x0 + face.x1) / 2, (face.y0 + face.y1) / 2)) continue;
      // Seen again with its head and shoulders: a face stays a face, a
      // bird's head does not.
      const PixelBox faceBox{face.x0, face.y0, face.x1, face.y1};
      const CropTransform faceWindow{cropAround(faceBox.grown(kFaceLookAgainGrow), guideWidth, guideHeight),
                                     later.faces.inputSize()};
      const std::vector<DetectedFace> again = later.faces.detect(sampleCrop(guideLevels, faceWindow), 0.0f);
      const float closeScore = again.empty() ? 0.0f : again.front().score;
      if (closeScore < kFaceSeenAgain) continue;
      const PixelBox body = bodyFromFace(face, guideWidth, guideHeight);
      if (body.width() <= 0 || body.height() <= 0) continue;
      const CropTransform transform{cropAround(body, guideWidth, guideHeight), PosePresence::kInputSize};
      const float presence = pose.presence(sampleCrop(guideLevels, transform));
      people.push_back(body);
      presences.push_back(presence);
      doubtful.push_back(presence < kPosePresent);
      anyFacePerson = true;
      seen.proposals.push_back({{body.x0 * guideToCanvas, body.y0 * guideToCanvas, body.x1 * guideToCanvas,
                                 body.y1 * guideToCanvas},
                                face.score, presence, presence >= kPosePresent, true, true});
    }
  }
  seen.faceMs = millisecondsSince(faceStart);
  if (!anyPerson && !anyFacePerson) fail("PERSON_NOT_FOUND");

  // Segment each person on their own crop; keep the answer only
  // around its people, so whatever else the network takes for a person
  // (an animal, a table) stays out.
  start = Clock::now();
  ProbabilityMap probability(guideWidth, guideHeight);
  static_assert(PersonSegmenter::kInputSize == PosePresence::kInputSize, "one crop serves both networks");
  // Everyone else's boxes, grown as their answers are kept.
  auto othersOf = [&](size_t member) {
    std::vector<PixelBox> others;
    for (size_t i = 0; i < people.size(); ++i)
      if (i != member) others.push_back(people[i].grown(kKeepGrow));
    return others;
  };
  // A person whose body the pose network sees: its mask of that person
  // keeps limbs the segmenter loses and drops what the segmenter takes for
  // a person around them (a table's rail, a stool). presence: the pose
  // network's on this crop, -1 when not yet asked.
  auto joinPoseMaskOf = [&](PersonMask& cropMask, const RgbImage& crop, const CropTransform& transform,
                              const PixelBox& box, float presence) {
    if (presence < 0) presence = pose.presence(crop);
    // The second look is taken only for a mask that follows this person.
    if (presence >= kPosePresent && poseMaskFollows(cropMask, pose.segment(crop), transform, box) &&
        joinPoseMask(cropMask, bodyMask(pose, guideLevels, crop, transform, seen), transform, box)) {
      ++seen.poseMasks;
      return true;
    }
    return false;
  };
  // Every person on a crop of their own, however many: a crop shared by
  // neighbours is segmented without the pose network's help, and its small
  // people are lost.
  for (size_t member = 0; member < people.size(); ++member) {
    const PixelBox& box = people[member];
    const CropTransform transform{cropAround(box, guideWidth, guideHeight), PersonSegmenter::kInputSize};
    const RgbImage crop = sampleCrop(guideLevels, transform);
    PersonMask cropMask = segmenter.segment(crop);
    // A doubtful person the segmenter cannot tell from what surrounds it
    // (the crowd behind a player) is left out: its crop would be a patch.
    // So is one it sees nothing of: the pose network's mask alone would
    // bring a blurred face or a fold of cloth. Both are judged on the
    // segmenter's own answer, before the pose mask is joined.
    if (doubtful[member]) {
      if (surroundingMean(cropMask, transform, box, othersOf(member), kKeepGrow, kKeepGrow + kGroundBand, guideWidth,
                          guideHeight) >= kCrowdGround) {
        ++seen.crowdPatches;
        continue;
      }
      if (boxMean(cropMask, transform, box, guideWidth, guideHeight) < kSegmenterSees) {
        ++seen.unseen;
        continue;
      }
    }
    const BoxesKeep keep({box}, kKeepGrow, kKeepFade);
    const bool poseVouched = joinPoseMaskOf(cropMask, crop, transform, box, presences[member]);
    layCropOver(probability, cropMask, transform, keep);
    ++seen.crops;
    if (poseVouched) continue;
    // Without the pose network's mask to follow the body, a close look too,
    // on a window the box fills: the loose crop's context may hold a nearer
    // person the segmenter attends to instead. Laid over as it stands, each
    // pixel the surer of the two looks; the window's edges fade, so it cuts
    // no body. (Where the pose mask follows the body the close look only
    // brings back what it took out: a table's shadow.)
    const CropTransform closer{closeAround(box, guideWidth, guideHeight), PersonSegmenter::kInputSize};
    const RgbImage closeCrop = sampleCrop(guideLevels, closer);
    PersonMask closeMask = segmenter.segment(closeCrop);
    joinPoseMaskOf(closeMask, closeCrop, closer, box, -1);
    layCropOver(probability, closeMask, closer, keep);
    ++seen.closeLooks;
  }
  // A small person in a crowd whom the detector barely sees and the pose
  // network is sure of is cut by the pose network alone: the segmenter,
  // made for people who fill its frame, finds nothing of a kneeling drummer
  // or of a figure in the crowd behind (0.00-0.10 on their crops), or takes
  // the drum in front for them, while the pose network's mask follows the
  // one person it placed a body on. Without the segmenter's vote that body
  // must be seen twice, again on the window its landmarks give: a first
  // look alone brought in half a drum.
  for (const PixelBox& box : posePeople) {
    const CropTransform transform{cropAround(box, guideWidth, guideHeight), PosePresence::kInputSize};
    const RgbImage crop = sampleCrop(guideLevels, transform);
    const std::optional<PersonMask> mask = secondLookMask(pose, guideLevels, crop, transform, seen);
    if (!mask) {
      ++seen.unseen;
      continue;
    }
    layCropOver(probability, *mask, transform, BoxesKeep({box}, kKeepGrow, kKeepFade));
    ++seen.poseMasks;
  }
  seen.segmentMs = millisecondsSince(start);
  seen.searchCpuMs = processCpuMs() - cpuStart;

  start = Clock::now();
  PersonMask coarse{guideWidth, guideHeight, guideWidth, std::vector<uint8_t>(probability.values.size())};
  std::transform(probability.values.begin(), probability.values.end(), coarse.bytes.begin(), probabilityByte);
  // Doubt is not transparency: the person is a region, opaque inside, and
  // alpha is solved only in a band along its edge.
  const PersonMask mask = solveMatte(makeTrimap(coarse), guide);
  seen.refineMs = millisecondsSince(start);
  const int64_t covered = coverageCount(mask.bytes.data(), mask.width, mask.height, mask.bytesPerRow);
  seen.maskShare = double(covered) / double(mask.width * mask.height);
  if (!coveragePasses(mask.bytes.data(), mask.width, mask.height, mask.bytesPerRow)) fail("PERSON_NOT_FOUND");

  const double scaleX = double(canvas.width) / double(mask.width);
  const double scaleY = double(canvas.height) / double(mask.height);
  // Stretched once and kept: both the person layer and the preview read it.
  Image maskOverCanvas = Image::fromMask(mask.bytes.data(), mask.width, mask.height, mask.bytesPerRow)
                             .transformed(AffineTransform::scale(scaleX, scaleY), EdgeMode::kClamp)
                             .keptAfterFirstRender();
  RgbImage foreground = estimateForeground(guide, mask);
  auto edgeColours = std::make_shared<EdgeColours>(
      EdgeColours{guide.width, guide.height, std::move(foreground.pixels), std::move(guide.pixels)});
  return {std::move(maskOverCanvas), std::move(edgeColours)};
}

}  // namespace cameo
