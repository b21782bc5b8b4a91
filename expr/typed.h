// An expression as a user types it, evaluated by the prompt's rule of
// acceptance, for front ends that have no dialogue of their own (the
// library; the command line does the same for itself).
#pragma once
#include <optional>
#include <string>

#include "arith/number.h"

// Upper-cases the text and turns '.' '=' 'P' 'F' into '*' '+' '^' '!', as the
// prompt does with a typed line.
void TypedToExpression(std::string& text);

// Evaluates the typed text into value, and the start divisor its S operator
// names into start. Accepted when the whole text is one expression and the
// arithmetic raised no warning and no abort on the way; otherwise the first
// line the evaluator would have shown at the prompt ("Expression expected"
// when it said nothing). Uses the arithmetic's process-wide state (its flags
// and channel 0): the caller owns it for the duration.
std::optional<std::string> EvaluateTyped(std::string text, MPInt& value, MPInt& start);
