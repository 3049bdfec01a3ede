#include "VitrelPlateDSP.h"

// The freeverb3-based instantiation is compiled once here; tests instantiate the template with fakes.
template class BasicVitrelPlateDSP<fv3::earlyref_f, fv3::strev_f>;
