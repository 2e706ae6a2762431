/*
 * Defines the error value that wire code returns instead of throwing, and the result alias that
 * carries either a decoded value or that error. Errors are built through the named factories,
 * since the constructor is private; each factory fills the detail its kind uses and leaves the
 * others empty or zero.
 */
#pragma once

#include <cstdint>
#include <string>

#include <tl/expected.hpp>

namespace lumi::core {

// The one error of decoding, framing and message protection.
class WireError {
  public:
    enum class Kind { invalid, unsupportedVersion, messageTooLarge, truncated, authenticationFailed };

    static WireError invalid(std::string text) { return WireError(Kind::invalid, std::move(text), 0); }
    static WireError unsupportedVersion(std::int64_t version) {
        return WireError(Kind::unsupportedVersion, {}, version);
    }
    static WireError messageTooLarge(std::int64_t length) {
        return WireError(Kind::messageTooLarge, {}, length);
    }
    static WireError truncated() { return WireError(Kind::truncated, {}, 0); }
    static WireError authenticationFailed() { return WireError(Kind::authenticationFailed, {}, 0); }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    std::int64_t value() const { return value_; }

    // Plain textual form for logs: invalid("duplicate hello"), unsupportedVersion(2), truncated.
    std::string description() const;

    // Compares the detail as well as the kind: two invalid errors with different texts are
    // unequal, so code that only cares about the category should compare kind().
    bool operator==(const WireError& other) const {
        return kind_ == other.kind_ && text_ == other.text_ && value_ == other.value_;
    }

  private:
    WireError(Kind kind, std::string text, std::int64_t value)
        : kind_(kind), text_(std::move(text)), value_(value) {}
    Kind kind_;
    std::string text_;
    std::int64_t value_;
};

template <class T>
using WireResult = tl::expected<T, WireError>;

}  // namespace lumi::core
