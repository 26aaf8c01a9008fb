#include "person/segment_people.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>

#include "person/crop_witnesses.h"
#include "person/search_clock.h"
#include "person/upright_frame.h"
#include "person/verification.h"

namespace cameo {

using search_clock::Clock;
using search_clock::millisecondsSince;

namespace {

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
  // Where the second look's window ends, it has no say: the first look's
  // answer goes on, so the agreement cuts no head off at that edge.
  const std::vector<float> say = turnedWindowWeights(turned, transform);
  for (size_t i = 0; i < first.bytes.size(); ++i) {
    const float agreed = float(std::min(first.bytes[i], second.bytes[i]));
    first.bytes[i] = uint8_t(std::lround(agreed * say[i] + float(first.bytes[i]) * (1 - say[i])));
  }
  return first;
}

// The agreement of both looks where there is one, else the first look's mask.
PersonMask bodyMask(PosePresence& pose, const ImagePyramid& guideLevels, const RgbImage& crop,
                    const CropTransform& transform, PersonSearchReport& seen) {
  std::optional<PersonMask> agreed = secondLookMask(pose, guideLevels, crop, transform, seen);
  return agreed ? std::move(*agreed) : pose.segment(crop);
}

}  // namespace

ProbabilityMap segmentPeople(const VerifiedPeople& verified, PersonSegmenter& segmenter, PosePresence& pose,
                             const ImagePyramid& guideLevels, PersonSearchReport& seen) {
  // Segment each person on their own crop; keep the answer only
  // around its people, so whatever else the network takes for a person
  // (an animal, a table) stays out.
  const Clock::time_point start = Clock::now();
  const RgbImage& guide = guideLevels.level(0);
  const int64_t guideWidth = guide.width, guideHeight = guide.height;
  const std::vector<PixelBox>& people = verified.people;
  ProbabilityMap probability(guideWidth, guideHeight);
  static_assert(PersonSegmenter::kInputSize == PosePresence::kInputSize, "one crop serves both networks");
  // Everyone else's boxes, grown as their answers are kept.
  auto othersOf = [&](size_t member) {
    std::vector<PixelBox> others;
    for (size_t i = 0; i < people.size(); ++i)
      if (i != member) others.push_back(people[i].grown(kKeepGrow));
    return others;
  };
  // Where a person is segmented: the guide, or the guide turned so that
  // they stand upright in it (boxes in its own pixels, its map laid back).
  struct Frame {
    const ImagePyramid& levels;
    int64_t width, height;
    ProbabilityMap& probability;
  };
  // A person whose body the pose network sees: its mask of that person
  // keeps limbs the segmenter loses and drops what the segmenter takes for
  // a person around them (a table's rail, a stool). presence: the pose
  // network's on this crop, -1 when not yet asked.
  auto joinPoseMaskOf = [&](const Frame& frame, PersonMask& cropMask, const RgbImage& crop,
                            const CropTransform& transform, const PixelBox& box, float presence) {
    if (presence < 0) presence = pose.presence(crop);
    // The second look is taken only for a mask that follows this person.
    if (presence >= kPosePresent && poseMaskFollows(cropMask, pose.segment(crop), transform, box) &&
        joinPoseMask(cropMask, bodyMask(pose, frame.levels, crop, transform, seen), transform, box)) {
      ++seen.poseMasks;
      return true;
    }
    return false;
  };
  // One person on a crop of their own in `frame`; others: everyone else's
  // kept boxes there. The answer is laid over the frame's map at once, or,
  // given `answers`, kept there to be heard against the other crops first.
  auto segmentPerson = [&](const Frame& frame, const PixelBox& box, const std::vector<PixelBox>& others,
                           bool doubtful, float presence, std::vector<CropAnswer>* answers) {
    const CropTransform transform{cropAround(box, frame.width, frame.height), PersonSegmenter::kInputSize};
    const RgbImage crop = sampleCrop(frame.levels, transform);
    PersonMask cropMask = segmenter.segment(crop);
    // A doubtful person the segmenter cannot tell from what surrounds it
    // (the crowd behind a player) is left out: its crop would be a patch.
    // Judged on the segmenter's own answer, before anything is joined in.
    if (doubtful && surroundingMean(cropMask, transform, box, others, kKeepGrow, kKeepGrow + kGroundBand, frame.width,
                                    frame.height) >= kCrowdGround) {
      ++seen.crowdPatches;
      return;
    }
    // The segmenter looks again, closer, on a window the box fills: the
    // loose crop's context may hold a nearer person it attends to instead
    // (the room whose second man took all its attention). Both looks are
    // joined before the pose network's mask is, so what the close look
    // alone takes for the person (a table's shadow) is dropped with the
    // rest of what the pose network does not see as the body.
    const CropTransform closer{closeAround(box, frame.width, frame.height), PersonSegmenter::kInputSize};
    layCropInto(cropMask, transform, segmenter.segment(sampleCrop(frame.levels, closer)), closer, frame.width,
                frame.height);
    ++seen.closeLooks;
    PersonMask segmenterSaw = answers ? cropMask : PersonMask{};
    joinPoseMaskOf(frame, cropMask, crop, transform, box, presence);
    if (answers) {
      answers->push_back({std::move(segmenterSaw), std::move(cropMask), transform, box});
    } else {
      layCropOver(frame.probability, cropMask, transform, BoxesKeep({box}, kKeepGrow, kKeepFade));
    }
    ++seen.crops;
  };
  // Every person on a crop of their own, however many: a crop shared by
  // neighbours is segmented without the pose network's help, and its small
  // people are lost. A person lying turned is segmented in the frame that
  // stands them upright, so that neither network sees them sideways and
  // what is kept of the answer follows their body.
  const Frame upright{guideLevels, guideWidth, guideHeight, probability};
  // One turned guide for each way people lie (several faces of one
  // photograph turned on its side), built when first needed.
  struct Turned {
    std::unique_ptr<UprightFrame> frame;
    ProbabilityMap probability{0, 0};
  };
  std::array<Turned, 4> turnedFrames;
  // The answers of the people segmented upright in the guide, heard against
  // each other before they are laid: those in one frame can witness.
  std::vector<CropAnswer> uprightAnswers;
  for (size_t member = 0; member < people.size(); ++member) {
    const int quarterTurns = verified.quarterTurns[member];
    if (quarterTurns == 0) {
      segmentPerson(upright, people[member], othersOf(member), verified.doubtful[member], verified.presences[member],
                    &uprightAnswers);
      continue;
    }
    Turned& turned = turnedFrames[size_t(quarterTurns)];
    if (!turned.frame) {
      turned.frame = std::make_unique<UprightFrame>(guide, quarterTurns);
      turned.probability = ProbabilityMap(turned.frame->width(), turned.frame->height());
    }
    std::vector<PixelBox> others = othersOf(member);
    for (PixelBox& other : others) other = turned.frame->boxInFrame(other);
    segmentPerson(Frame{turned.frame->levels(), turned.frame->width(), turned.frame->height(), turned.probability},
                  turned.frame->boxInFrame(people[member]), others, verified.doubtful[member],
                  verified.presences[member], nullptr);
  }
  // Beyond each person's box, the other crops that see them are heard too.
  for (size_t i = 0; i < uprightAnswers.size(); ++i)
    yieldToWitnesses(uprightAnswers, i, kKeepGrow + kKeepFade, guideWidth, guideHeight);
  for (const CropAnswer& answer : uprightAnswers)
    layCropOver(probability, answer.kept, answer.transform, BoxesKeep({answer.box}, kKeepGrow, kKeepFade));
  for (const Turned& turned : turnedFrames)
    if (turned.frame) turned.frame->layBack(turned.probability, probability);
  // A small person in a crowd whom the detector barely sees and the pose
  // network is sure of is cut by the pose network alone: the segmenter,
  // made for people who fill its frame, finds nothing of a kneeling drummer
  // or of a figure in the crowd behind (0.00-0.10 on their crops), or takes
  // the drum in front for them, while the pose network's mask follows the
  // one person it placed a body on. Without the segmenter's vote that body
  // must be seen twice, again on the window its landmarks give: a first
  // look alone brought in half a drum.
  for (const PixelBox& box : verified.posePeople) {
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
  return probability;
}

}  // namespace cameo
