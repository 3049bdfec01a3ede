#include "AllPass.h"

// Header-only section; this unit keeps the one-pair-per-class layout.
