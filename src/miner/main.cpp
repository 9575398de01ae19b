#include "miner/commands/commands.hpp"

int main() { return 0; }
