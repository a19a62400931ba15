// Length-limited texts of single-byte characters, as the archive records and
// the run keep them: a field declared for Max characters keeps only the
// leading Max characters of any longer value assigned to it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

template <std::size_t Max>
class BoundedText {
    static_assert(Max <= 255, "texts hold at most 255 characters");

public:
    BoundedText() = default;
    BoundedText(std::string_view s) { Assign(s); }  // NOLINT: a text converts like a string

    template <std::size_t Other>
    BoundedText(const BoundedText<Other>& t) { Assign(t.View()); }  // NOLINT

    void Assign(std::string_view s) {
        length_ = static_cast<std::uint8_t>(s.size() < Max ? s.size() : Max);
        for (std::size_t i = 0; i < length_; ++i) chars_[i] = s[i];
    }
    BoundedText& operator=(std::string_view s) {
        Assign(s);
        return *this;
    }
    template <std::size_t Other>
    BoundedText& operator=(const BoundedText<Other>& t) {
        Assign(t.View());
        return *this;
    }

    // Appends one character; a full text ignores it.
    void Append(char c) {
        if (length_ < Max) chars_[length_++] = c;
    }
    void Append(std::string_view s) {
        for (char c : s) {
            if (length_ >= Max) break;
            chars_[length_++] = c;
        }
    }
    void Clear() { length_ = 0; }
    // Keeps the first n characters.
    void Truncate(std::size_t n) {
        if (n < length_) length_ = static_cast<std::uint8_t>(n);
    }

    std::string_view View() const { return {chars_.data(), length_}; }
    operator std::string_view() const { return View(); }  // NOLINT
    std::size_t Size() const { return length_; }
    bool Empty() const { return length_ == 0; }
    static constexpr std::size_t Capacity() { return Max; }
    char operator[](std::size_t i) const { return chars_[i]; }
    char& operator[](std::size_t i) { return chars_[i]; }

    friend bool operator==(const BoundedText& a, std::string_view b) { return a.View() == b; }

private:
    std::array<char, Max> chars_{};
    std::uint8_t length_ = 0;
};

// The general text of the system: at most 255 characters.
using Text = BoundedText<255>;
