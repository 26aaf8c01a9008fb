#include "person/find_person.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <optional>
#include <stdexcept>

#include "core/intro_error.h"
#include "person/photo_orientation.h"
#include "person/propose_people.h"
#include "person/search_clock.h"
#include "person/segment_people.h"
#include "person/verify_people.h"
#include "segmentation/coverage.h"
#include "segmentation/face_detector.h"
#include "segmentation/foreground_estimation.h"
#include "segmentation/mask_refinement.h"
#include "segmentation/people_detector.h"
#include "segmentation/person_segmenter.h"
#include "segmentation/pose_presence.h"
#include "segmentation/trimap.h"

namespace cameo {

using search_clock::Clock;
using search_clock::millisecondsSince;
using search_clock::processCpuMs;

// The proposers, needed first, and the pose and segmentation networks,
// needed once they have run.
struct Proposers {
  PeopleDetector detector;
  FaceDetector faces;
};
struct LaterNetworks {
  PosePresence pose;
  PersonSegmenter segmenter;
};
struct PersonNetworksLoading::Networks {
  std::future<Proposers> detector;
  std::future<LaterNetworks> later;
  std::future<void> reading;  // last: waited for before the promises' futures go
};

PersonNetworksLoading::PersonNetworksLoading(const PersonModels& models) : networks_(std::make_unique<Networks>()) {
  // One network at a time on one thread beside the request's intake and the
  // search's own thread: the proposers, needed first, then the others. A
  // failure is kept for get().
  std::promise<Proposers> detector;
  std::promise<LaterNetworks> later;
  networks_->detector = detector.get_future();
  networks_->later = later.get_future();
  networks_->reading = std::async(
      std::launch::async, [models, detector = std::move(detector), later = std::move(later)]() mutable {
        try {
          PeopleDetector people = PeopleDetector::load(models.detector);
          detector.set_value(Proposers{std::move(people), FaceDetector::load(models.face)});
        } catch (...) {
          detector.set_exception(std::current_exception());
        }
        try {
          PosePresence pose = PosePresence::load(models.pose);
          later.set_value(LaterNetworks{std::move(pose), PersonSegmenter::load(models.segmenter)});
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

namespace {

// Propose, verify, segment on one guide as it is to be seen: the people's
// probability over it, or none when nobody there is a person.
// The later networks are waited for only once the proposers have run.
std::optional<ProbabilityMap> searchPeople(const RgbImage& guide, Proposers& proposers,
                                           std::future<LaterNetworks>& laterNetworks, PersonSearchReport& seen) {
  // Crops of large windows are sampled from the guide's halvings.
  const ImagePyramid guideLevels(guide);
  const Proposals proposals = proposePeople(proposers.detector, proposers.faces, guide, guideLevels, seen);
  LaterNetworks later = laterNetworks.get();
  const VerifiedPeople verified = verifyPeople(proposals, later.pose, proposers.faces, guideLevels, seen);
  if (!verified.any) return std::nullopt;
  return segmentPeople(verified, later.segmenter, later.pose, guideLevels, seen);
}

}  // namespace

PersonMatte findPerson(const Image& photograph, const Canvas& canvas, PersonNetworksLoading& networks,
                       PersonSearchReport* report) {
  PersonSearchReport scratch;
  PersonSearchReport& seen = report ? *report : scratch;
  if (!networks.networks_->detector.valid()) throw std::logic_error("the networks of a search are used once");

  // One shrinking decode serves the detector, the crops and the refinement.
  const int64_t longSide = std::max(canvas.width, canvas.height);
  const double shrink =
      double(refinedGuideLongSide(longSide, std::min(canvas.width, canvas.height))) / double(longSide);
  const int guideWidth = std::max(1, int(std::lround(double(canvas.width) * shrink)));
  const int guideHeight = std::max(1, int(std::lround(double(canvas.height) * shrink)));
  RgbImage guide{guideWidth, guideHeight, photograph.renderRgb8(guideWidth, guideHeight)};

  Proposers proposers = networks.networks_->detector.get();
  const double cpuStart = processCpuMs();
  // The networks know upright people: the search looks at the photograph as
  // it is meant to be seen, and its answer is laid back on the stored grid.
  const PhotoOrientation orientation(photograph.recordedOrientation(), guideWidth, guideHeight);
  seen.orientation = photograph.recordedOrientation();
  const std::optional<ProbabilityMap> found =
      searchPeople(orientation.displayed(guide), proposers, networks.networks_->later, seen);
  seen.searchCpuMs = processCpuMs() - cpuStart;
  const double guideToCanvas = double(canvas.width) / double(guideWidth);
  for (PersonSearchReport::Proposal& proposal : seen.proposals) {
    const PixelBox box = orientation.storedBox(proposal.box);
    proposal.box = {box.x0 * guideToCanvas, box.y0 * guideToCanvas, box.x1 * guideToCanvas, box.y1 * guideToCanvas};
  }
  if (!found) fail("PERSON_NOT_FOUND");
  const ProbabilityMap probability = orientation.stored(*found);

  const Clock::time_point start = Clock::now();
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
