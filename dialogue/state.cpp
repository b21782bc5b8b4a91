#include "dialogue/state.h"
