/*
 * Reads a number as typed in the debugger, choosing the base from its prefix and refusing bad
 * digits, values over a limit and ambiguous leading zeros, with a message for each. The address
 * reader sends words that do not look like numbers to a name lookup supplied by the caller.
 */
#include "debug/Number.h"

namespace number {

namespace {

// 99 is above any base used here, so the caller's single comparison with the base also rejects
// characters that are no digit.
int digitOf(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

Reading refused(std::string problem, bool leadingZero = false) {
    Reading r;
    r.problem = std::move(problem);
    r.leadingZero = leadingZero;
    return r;
}

// The digits in `base`, or nothing when one is not a digit of it or the
// value passes `most` (checked at every digit, so nothing overflows).
std::optional<uint64_t> digits(std::string_view text, unsigned base, uint64_t most, bool& tooLarge) {
    tooLarge = false;
    // Reached for a bare "0x" or "$", whose prefix has been removed.
    if (text.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
        const int d = digitOf(c);
        if (d >= static_cast<int>(base)) return std::nullopt;
        // Asks whether v * base + d would pass `most` without computing it; the first test keeps
        // most - d from wrapping. With a limit of 255, "256" stops at v = 25, d = 6, as (255 - 6)
        // / 10 is 24.
        if (static_cast<uint64_t>(d) > most || v > (most - static_cast<uint64_t>(d)) / base) {
            tooLarge = true;
            return std::nullopt;
        }
        v = v * base + static_cast<uint64_t>(d);
    }
    return v;
}

bool startsLikeNumber(std::string_view word) {
    return !word.empty() && ((word[0] >= '0' && word[0] <= '9') || word[0] == '$');
}

}  // namespace

Reading read(std::string_view word, uint64_t most) {
    const std::string shown(word);
    if (word.empty()) return refused("a number is missing");
    unsigned base = 10;
    std::string_view text = word;
    if (word.size() >= 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (word[0] == '$') {
        base = 16;
        text.remove_prefix(1);
    }
    bool tooLarge = false;
    const std::optional<uint64_t> v = digits(text, base, most, tooLarge);
    // Tested before the missing value, because digits returns nothing in both cases.
    if (tooLarge) return refused(shown + " is too large (at most " + std::to_string(most) + ")");
    if (!v) return refused(shown + " is not a number");
    // A lone "0" is accepted. "052" is refused showing octal 42 and decimal 52; "089" has no octal
    // reading.
    if (base == 10 && word.size() > 1 && word[0] == '0') {
        // Both readings, so that the one meant can be typed without the 0.
        bool octalTooLarge = false;
        const std::optional<uint64_t> octal = digits(text.substr(1), 8, UINT64_MAX, octalTooLarge);
        const std::string octalReading = octal ? "octal " + std::to_string(*octal) : "no octal number";
        return refused(shown + " has a leading 0 (" + octalReading + ", decimal " + std::to_string(*v) +
                           "): write it without the 0, or in hexadecimal",
                       true);
    }
    Reading r;
    r.value = v;
    return r;
}

Reading address(std::string_view word, const Names& names) {
    // Words starting with a digit or $ never reach the lookup, so a name cannot hide a number.
    if (startsLikeNumber(word) || !names) return read(word, 0xFFFF);
    std::string problem;
    if (const std::optional<uint16_t> found = names(std::string(word), problem)) {
        Reading r;
        r.value = *found;
        return r;
    }
    return refused(problem.empty() ? std::string(word) + " is not an address" : problem);
}

}  // namespace number
