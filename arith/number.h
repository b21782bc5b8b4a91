// Number objects of the multi-precision arithmetic.
//
// A number is an array of base-10,000,000 digits, least significant first,
// owned by the object. Digits are held as 32-bit integers; sums, products,
// carries and estimates are formed exactly in 64-bit (or wider) integers.
//
// Operations are invoked on the number that receives the result (Self). A name
// beginning with Set means Self := the value named; a verb alone means
// Self := Self op argument. Any operand may be Self unless an operation says
// otherwise; the operation makes the copies it needs. Impossible requests are
// reported through MPWarn and leave a defined result; nothing throws.
//
// Every array has cap + 1 slots: slot cap lets the long division and the
// square root write the digit just above a full number.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "arith/kernels/digit.h"
#include "platform/channel.h"

constexpr double MPBase = kBase;
constexpr float MPMaxDigit = kMaxDigit;
constexpr double MPBias = MPBase * MPBase - MPBase;  // 99,999,990,000,000
constexpr std::int16_t MPMaxCapacity = 16379;

// Working capacity of the program's numbers: 10,003 decimal digits.
constexpr int kWorkCapacity = 1429;

// The system refused even the two slots of a number made short of memory.
// The program (the prompt, the command line) stops then, with the line "Out
// of memory: the system refused N bytes, stopping" on every channel. A host
// that must go on (the library, inside another program) asks for this
// exception instead (MPStopOnRefusedMemory(false)): it unwinds the classic
// routine that asked, whose numbers free themselves on the way, and the host
// turns it into an error of its own. The arithmetic's state is as after any
// abort: MPAborted is raised.
class MPMemoryRefused : public std::bad_alloc {
public:
    explicit MPMemoryRefused(std::size_t bytes);
    const char* what() const noexcept override { return message_.c_str(); }
    std::size_t Bytes() const { return bytes_; }

private:
    std::size_t bytes_;
    std::string message_;
};

// True (the default): a refusal stops the program; false: it throws
// MPMemoryRefused. Process-wide, as the rest of the arithmetic's state.
void MPStopOnRefusedMemory(bool stop);

// The numbers made short of budget so far (each said with its "MemAvail"
// line and an abort), and the last of those lines: for a host that must
// tell a shortage of memory from other aborts.
std::uint64_t MPShortMemoryCount();
const std::string& MPLastShortMemoryLine();

class MPNat {
public:
    std::int16_t len = 0;
    std::int16_t cap = -1;
    Digit* digits = nullptr;

    MPNat() = default;              // no array yet; Init gives it one
    explicit MPNat(int capacity) { Init(capacity); }
    MPNat(const MPNat&) = delete;
    MPNat& operator=(const MPNat&) = delete;
    virtual ~MPNat();               // releases the array unless Done already did

    void Init(int capacity);
    virtual void Done();
    virtual void SetZero();

    bool IsZero() const { return len == 1 && digits[0] == 0; }
    void Normalize();

    // --- copy, compare, add, subtract (magnitudes) ---
    void SetTo(const MPNat& source);
    int Compare(const MPNat& other) const;          // sign of |Self| - |other|
    bool EqualsSmall(float x) const;
    bool GreaterThanSmall(float x) const;
    void Add(const MPNat& x);
    void SetSum(const MPNat& a, const MPNat& b);

    bool SameArray(const MPNat& other) const { return digits == other.digits; }

protected:
    void AddDigits(const MPNat& source, int& carry);
    void SubtractDigits(const MPNat& source);
    friend class MPInt;
};

class MPInt : public MPNat {
public:
    bool negative = false;

    MPInt() = default;
    explicit MPInt(int capacity) { Init(capacity); }
    void Init(int capacity);
    void Done() override;
    void SetZero() override;
    void Normalize();
    void Negate() { if (!IsZero()) negative = !negative; }

    // --- copy, compare, add, subtract (signed) ---
    void SetTo(const MPInt& source);
    int CompareSigned(const MPInt& other) const;
    void Add(const MPInt& x);
    void Subtract(const MPInt& x);
    void SetSum(const MPInt& a, const MPInt& b);
    void SetDifference(const MPInt& a, const MPInt& b);
    void SetSmall(float x);
    void AddSmall(float x);
    void SetSumSmall(const MPInt& a, float x);
    void SetReal(long double x);
    void SetDouble(double x) { SetReal(static_cast<long double>(x)); }
    void GetReal(long double& r) const;
    void GetDouble(double& d) const;

    // --- decimal text ---
    void ReadDecimal(std::string_view text, std::int16_t& used);
    void WriteDecimal(platform::Channel& channel) const;
    void WriteDecimalLn(platform::Channel& channel) const;
    void WriteBrief(platform::Channel& channel, std::int32_t limit) const;
    void WriteBriefLn(platform::Channel& channel, std::int32_t limit) const;

    // --- multiplication ---
    void MultiplySmall(float m);
    void SetProductSmall(const MPInt& a, float m);
    void SetProduct(const MPInt& a, const MPInt& b);
    // The same product without the operator's poll and progress lines, and
    // done even while MPAborted is raised: the engine gives a factor back
    // with it after an abort. The overflow rule and its warning are the same.
    void SetProductQuiet(const MPInt& a, const MPInt& b);
    void Multiply(const MPInt& a) { SetProduct(*this, a); }

    // --- division ---
    void DivideSmall(float d);
    void SetQuotientSmall(const MPInt& a, float d);
    // Self := a div d (truncated, a's sign) for 1 <= d < 2^32, without the
    // operator's poll and done even while MPAborted is raised; d = 0 warns
    // "Cannot divide by zero, continuing..." and leaves Self as it was.
    void SetQuotientSmallQuiet(const MPInt& a, std::uint32_t d);
    void RemainderSmall(float d, float& r) const;
    void SetQuotient(const MPInt& a, const MPInt& b);
    void SetDivMod(const MPInt& a, const MPInt& b, MPInt& rem);
    void ReduceModulus();

    // --- power, factorial, square root ---
    void SetPower(const MPInt& x, const MPInt& e);
    void SetFactorial(const MPInt& n);
    void SetSqrt(const MPInt& x, MPInt& rem);
};

// Unit-private operations shared between the arithmetic's own files.
void MulDigitCarry(float m, MPInt& X, float& carry);
void DivDigitRem(float d, MPInt& X, float& rem);
void LongDivide(const MPInt& V, MPInt& U, MPInt& Q, MPInt& R);
// Q := U div V, U := U mod V for U >= 0 and V > 0, asking the operator
// nothing and going on while MPAborted is raised.
void QuietDivMod(const MPInt& V, MPInt& U, MPInt& Q);
// Products that did not fit their number since start-up; the power and the
// factorial stop at the first one instead of going on with garbage.
extern std::uint64_t MPProductOverflows;

class MPWorkspace {
public:
    void Init(int capacity);
};

// The shared modulus: while it is not zero, power and factorial reduce by it.
extern MPInt* MPModulus;

// Flags of the unit.
extern bool MPWarned, MPWarnOn, MPAborted, SoftAbort, KeyHit, TimeDiagOn;

// Raises MPWarned and, while MPWarnOn, writes the message and an empty line on
// every channel.
void MPWarn(std::string_view message);

// The unit's start-up: constants, settings, flags, channels and clock.
void MPStartUp();
