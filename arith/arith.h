// The multi-precision arithmetic: number objects, decimal text form,
// operator interrupt and clock.
#pragma once
#include "arith/channels.h"
#include "arith/interrupt.h"
#include "arith/number.h"
#include "arith/text.h"
