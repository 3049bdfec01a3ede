#include "SpaceReverb.h"

// The freeverb3-based instantiation is compiled once here; tests instantiate the template with fakes.
template class BasicSpaceReverb<VitrelRoomDSP, VitrelHallDSP, VitrelPlateDSP>;
