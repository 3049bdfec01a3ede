#include "VitrelRoomDSP.h"

// The freeverb3-based instantiation is compiled once here; tests instantiate the template with fakes.
template class BasicVitrelRoomDSP<fv3::earlyref_f, fv3::progenitor2_f>;
