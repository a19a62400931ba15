// Length-limited texts of single-byte characters, as the archive records and
// the run keep them: a field declared for Max characters keeps only the
// leading Max characters of any longer value assigned to it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

template <std::size_t Max>
class BoundedText {
    static_assert(Max <= 255, "texts hold at most 255 characters");

public:
    // Not "= default": an empty text need not clear its room.
    BoundedText() {}  // NOLINT(modernize-use-equals-default)
    BoundedText(std::string_view s) { Assign(s); }  // NOLINT: a text converts like a string
    // Only the characters held are copied: texts are made and copied for
    // every entry of a walk, and the unused room is never read.
    BoundedText(const BoundedText& t) : length_(t.length_) { std::memcpy(chars_.data(), t.chars_.data(), length_); }
    BoundedText& operator=(const BoundedText& t) {
        length_ = t.length_;
        std::memmove(chars_.data(), t.chars_.data(), length_);
        return *this;
    }

    template <std::size_t Other>
    BoundedText(const BoundedText<Other>& t) { Assign(t.View()); }  // NOLINT

    void Assign(std::string_view s) {
        const std::size_t n = s.size() < Max ? s.size() : Max;
        // The source may be this text's own characters (t = t.View().substr(...)).
        if (n > 0) std::memmove(chars_.data(), s.data(), n);
        length_ = static_cast<std::uint8_t>(n);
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
        const std::size_t room = Max - length_;
        const std::size_t n = s.size() < room ? s.size() : room;
        if (n > 0) std::memmove(chars_.data() + length_, s.data(), n);
        length_ = static_cast<std::uint8_t>(length_ + n);
    }
    void Clear() { length_ = 0; }
    // The unused room after the text, for a reader that fills it in place,
    // and the count of characters it then adds (at most the room).
    char* Room() { return chars_.data() + length_; }
    void Grow(std::size_t n) {
        const std::size_t room = Max - length_;
        length_ = static_cast<std::uint8_t>(length_ + (n < room ? n : room));
    }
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
    friend bool operator==(const BoundedText& a, const BoundedText& b) { return a.View() == b.View(); }

private:
    std::array<char, Max> chars_;  // the first length_ are the text
    std::uint8_t length_ = 0;
};

// The general text of the system: at most 255 characters.
using Text = BoundedText<255>;
