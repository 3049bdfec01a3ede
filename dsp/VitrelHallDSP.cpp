#include "VitrelHallDSP.h"

// The freeverb3-based instantiation is compiled once here; tests instantiate the template with fakes.
template class BasicVitrelHallDSP<fv3::earlyref_f, fv3::zrev2_f>;
