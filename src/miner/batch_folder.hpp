// A batch's plan and how its proofs are grouped to be mined side by side.
#pragma once

#include <cstddef>
#include <vector>

namespace vesk::miner {

// The sizes of the groups in which `proofs` proofs are mined at most `chains` at a time: as few
// groups as that allows, their sizes differing by one at most, larger ones first (10 proofs 8 at
// a time go 5 and 5; 3 at a time 3, 3, 2 and 2).
std::vector<std::size_t> group_sizes(std::size_t proofs, unsigned chains);

}  // namespace vesk::miner
