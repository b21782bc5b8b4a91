// The evaluator's own operators with two operands: R (repeat) and S (start
// divisor).
//
// R builds its result by decimal shifting and adding, count times:
//     r(0) = 0,   r(k) = 10 * r(k-1) + left,
// so that r(count) = left * (10^count - 1) / 9; for a one-figure left operand
// that is the figure written count times (9R8 is 99999999, 12R3 is 1332).
// The count is the right operand, truncated toward zero and capped at 32767;
// below 1 nothing is repeated. The right operand's value is read from its four
// lowest digits, so a count of more than 28 figures is taken as the cap
// outright rather than by those low digits alone.
//
// The loop polls the keyboard (and the deadline) once per repetition: any
// key prints the number built so far in brief form on the screen, and the
// operator's abort ends the repetition with the result 0. The first warning of the repetition (the
// result has outgrown its capacity) ends it too: every further step would only
// repeat the same warning, and the line is rejected either way.
//
// S hands the right operand to the caller as the start divisor of the
// factoring and keeps the left operand as the value; the last S of a line wins.
#include "expr/expr.h"

#include "arith/channels.h"
#include "arith/interrupt.h"
#include "platform/keyboard.h"

namespace {

constexpr double kMaxRepeat = 32767.0;
// Digits that GetDouble reads; a longer number is beyond any count.
constexpr int kCountDigits = 4;

int RepeatCount(const MPInt& right) {
    double x = 0.0;
    right.GetDouble(x);
    if (right.len > kCountDigits) x = right.negative ? 0.0 : kMaxRepeat;
    if (x > kMaxRepeat) x = kMaxRepeat;
    if (x < 1.0) return 0;
    return static_cast<int>(x);
}

void ShowProgress(const MPInt& result) {
    KeyHit = false;
    if (OutChannels[0] != nullptr) result.WriteBriefLn(*OutChannels[0], 40);
}

}  // namespace

void RepeatNumber(const MPInt& left, const MPInt& right, MPInt& result) {
    const int count = RepeatCount(right);
    result.SetZero();
    // Warnings raised before this operator belong to the line; those of the
    // repetition are watched separately and merged back at the end.
    const bool warnedBefore = MPWarned;
    MPWarned = false;
    for (int k = 0; k < count; ++k) {
        result.MultiplySmall(10.0f);
        result.Add(left);
        CheckKeyboard();  // the deadline too, not only a key
        if (KeyHit) ShowProgress(result);
        if (MPAborted) {
            result.SetZero();
            break;
        }
        if (MPWarned) break;
    }
    MPWarned = MPWarned || warnedBefore;
}

void SetStart(const MPInt& left, const MPInt& right, MPInt& result, ExprEffects& effects) {
    effects.Start.SetTo(right);
    result.SetTo(left);
}
