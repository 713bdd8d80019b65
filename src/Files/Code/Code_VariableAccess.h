// Everything declared here moved to Code_Variable.h; include that instead.
#pragma once

#include "Files/Code/Code_Variable.h"
