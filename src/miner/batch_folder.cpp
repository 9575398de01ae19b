#include "miner/batch_folder.hpp"

namespace vesk::miner {

std::vector<std::size_t> group_sizes(std::size_t proofs, unsigned chains) {
    const std::size_t count = chains == 0 ? 0 : (proofs + chains - 1) / chains;
    std::vector<std::size_t> sizes;
    for (std::size_t g = 0; g < count; ++g) sizes.push_back(proofs / count + (g < proofs % count ? 1 : 0));
    return sizes;
}

}  // namespace vesk::miner
