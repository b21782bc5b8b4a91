#include "arith/number.h"
