// The player's program entry.
#include "player/Velaro/startup.h"

int main(int argc, char** argv) { return VelaroRun(argc, argv); }
