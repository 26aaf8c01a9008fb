/*
 * Settles candidates in one pass, from the cheapest evidence up: the detector's score, overlap
 * with boxes already kept, the pose look, then the face network. A later step runs only when the
 * earlier ones leave the candidate open. Kept boxes, companions' included, count against later
 * unsure candidates, so the input's order changes verdicts.
 */
#include "person/verification.h"

#include <algorithm>

namespace cameo {

double coveredShare(const PixelBox& box, const std::vector<PixelBox>& others) {
  constexpr int kGrid = 16;
  if (box.width() <= 0 || box.height() <= 0) return 0;
  int inside = 0;
  for (int j = 0; j < kGrid; ++j) {
    const double y = box.y0 + (j + 0.5) * box.height() / kGrid;
    for (int i = 0; i < kGrid; ++i) {
      const double x = box.x0 + (i + 0.5) * box.width() / kGrid;
      // A point inside several boxes counts once, so overlapping neighbours never push the share
      // above 1.
      inside += std::any_of(others.begin(), others.end(),
                            [&](const PixelBox& o) { return x >= o.x0 && x < o.x1 && y >= o.y0 && y < o.y1; });
    }
  }
  return double(inside) / (kGrid * kGrid);
}

bool verifyCandidates(std::vector<Candidate>& candidates, const std::function<PoseLook(size_t)>& look, Scene scene,
                      const std::function<float(size_t)>& ownHead) {
  const int maxChecks = scene == Scene::kCrowd ? kMaxCrowdPoseChecks : kMaxPoseChecks;
  int checks = 0;
  bool anyPerson = false;
  std::vector<PixelBox> kept;
  auto area = [](const PixelBox& b) { return b.width() * b.height(); };
  auto ofScale = [&](const PixelBox& box) {
    std::vector<PixelBox> near;
    for (const PixelBox& k : kept)
      if (area(k) <= kCoveringScale * area(box)) near.push_back(k);
    return near;
  };
  for (size_t i = 0; i < candidates.size(); ++i) {
    Candidate& candidate = candidates[i];
    candidate.verdict = Verdict::kNothing;
    if (candidate.score >= kSureScore) {
      candidate.verdict = Verdict::kPerson;
    } else if (candidate.score >= kProposalScore && coveredShare(candidate.box, ofScale(candidate.box)) < kCoveredShare) {
      if (checks < maxChecks) {
        const PoseLook seen = look(i);
        candidate.presence = seen.presence;
        candidate.humanBody = seen.humanBody;
        ++checks;
      }
      // Past the budget a presence of -1 stays, which reads as unchecked: a score of 0.5 still
      // makes a companion, 0.3 nothing.
      const bool checked = candidate.presence >= 0;
      const float posePresent =
          scene == Scene::kCrowd && candidate.score < kPersonScore ? kCrowdPoseSure : kPosePresent;
      if (checked && candidate.presence >= posePresent && candidate.humanBody) {
        candidate.verdict = Verdict::kPerson;
      } else if (candidate.score >= kPersonScore && (!checked || candidate.presence >= kPoseDenied)) {
        candidate.verdict = Verdict::kCompanion;
      } else if (checked && ownHead) {
        // A confident pose on a body without human shape also ends here when the score is below
        // kPersonScore, such as 0.27 with presence 0.87.
        candidate.head = ownHead(i);
        if (candidate.head >= kOwnHeadSeen) candidate.verdict = Verdict::kCompanion;
      }
    }
    anyPerson = anyPerson || candidate.verdict == Verdict::kPerson;
    // Added after its own verdict, so a box never covers itself.
    if (candidate.verdict != Verdict::kNothing) kept.push_back(candidate.box);
  }
  return anyPerson;
}

}  // namespace cameo
