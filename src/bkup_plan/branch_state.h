#pragma once

#include <string>

// Whether a working copy's branch holds commits its upstream lacks, read from
// the machine-readable status "git status --porcelain=v2 --branch" (its
// header lines are the same in every language).
enum TBranchState {
  bsLevel,       // the upstream has every commit of the branch (it may be ahead)
  bsAhead,       // the branch has commits the upstream lacks
  bsNoUpstream,  // no upstream, or one that is gone: only a push can tell
};

TBranchState BranchStateOfStatus(const std::string& porcelainV2Output);
