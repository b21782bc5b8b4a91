// The rule of acceptance for a typed expression.
//
// The evaluator reports a rejected expression as the prompt shows it, on
// channel 0. Here channel 0 is a string for the duration, and its first
// non-empty line becomes the message; the channel the caller had comes back
// afterwards. An expression counts as accepted only when the evaluator
// consumed the whole text and neither warned (an overflow, a division by
// zero) nor was aborted (a deadline or a cancel reaching CheckKeyboard).
#include "expr/typed.h"

#include <cctype>
#include <utility>

#include "arith/arith.h"
#include "expr/expr.h"
#include "platform/channel.h"

namespace {

std::string FirstLine(const std::string& text) {
    std::string::size_type begin = 0;
    while (begin < text.size() && text[begin] == '\n') ++begin;
    const auto end = text.find('\n', begin);
    return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

}  // namespace

void TypedToExpression(std::string& text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        switch (c) {
            case '.': c = '*'; break;
            case '=': c = '+'; break;
            case 'P': c = '^'; break;
            case 'F': c = '!'; break;
            default: break;
        }
    }
}

bool AcceptTyped(std::string text, MPInt& value, ExprEffects& effects) {
    MPWarned = false;
    MPAborted = false;
    SkipChars(text, 0);
    bool ok = !text.empty() && ParseExpression(text, value, effects);
    if (!text.empty())
        ParseError(std::string("Unkown Operation, Command line discarded: ") + kMarker, text);
    return ok && !MPWarned && !MPAborted;
}

std::optional<std::string> EvaluateTyped(std::string text, MPInt& value, MPInt& start,
                                         bool* notExact) {
    platform::StringChannel messages;
    platform::Channel* before = OutChannels[0];
    OutChannels[0] = &messages;
    ExprEffects effects;
    TypedToExpression(text);
    const bool ok = AcceptTyped(std::move(text), value, effects);
    start.SetTo(effects.Start);
    if (notExact != nullptr) *notExact = effects.NotExact;
    OutChannels[0] = before;
    if (ok) return std::nullopt;
    std::string message = FirstLine(messages.Text());
    return message.empty() ? std::string("Expression expected") : message;
}
