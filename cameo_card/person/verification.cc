#include "person/verification.h"

namespace cameo {

bool verifyCandidates(std::vector<Candidate>& candidates, const std::function<float(size_t)>& presence) {
  int checks = 0;
  bool anyPerson = false;
  for (size_t i = 0; i < candidates.size(); ++i) {
    Candidate& candidate = candidates[i];
    candidate.verdict = Verdict::kNothing;
    if (candidate.score >= kSureScore) {
      candidate.verdict = Verdict::kPerson;
    } else if (candidate.score >= kProposalScore) {
      if (checks < kMaxPoseChecks) {
        candidate.presence = presence(i);
        ++checks;
      }
      const bool checked = candidate.presence >= 0;
      if (checked && candidate.presence >= kPosePresent) {
        candidate.verdict = Verdict::kPerson;
      } else if (candidate.score >= kPersonScore && (!checked || candidate.presence >= kPoseDenied)) {
        candidate.verdict = Verdict::kCompanion;
      }
    }
    anyPerson = anyPerson || candidate.verdict == Verdict::kPerson;
  }
  return anyPerson;
}

}  // namespace cameo
