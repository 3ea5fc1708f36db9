#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

// Snapshot streams. Each chip lists its state once, in
//
//     template <class Archive> void serialize(Archive& ar) { ar(a); ar(b); ar.range(line, 0, 261); }
//
// and the same list writes a snapshot (StateWriter) and reads one back
// (StateReader), so saving and loading cannot drift apart. Values are stored
// little-endian whatever the host, so a snapshot means the same everywhere.
// Saving must never change the machine: anything serialize() works out from
// the fields it lists is worked out only when `Archive::loading`.

namespace state_detail {
// Arrays of integers are copied whole where the host's layout is already the
// stored one: a frame buffer of 61 440 pixels is then one copy, not 61 440 calls.
template <class T>
constexpr bool copiedWhole() {
    using E = std::remove_all_extents_t<T>;
    return std::is_integral_v<E> && !std::is_same_v<E, bool> &&
           (sizeof(E) == 1 || __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
}
}  // namespace state_detail

class StateWriter {
public:
    static constexpr bool loading = false;
    std::vector<uint8_t> bytes;

    template <class T>
    void operator()(const T& value) {
        if constexpr (std::is_array_v<T> && state_detail::copiedWhole<T>()) {
            raw(reinterpret_cast<const uint8_t*>(&value), sizeof value);
        } else if constexpr (std::is_array_v<T>) {
            for (const auto& element : value) (*this)(element);
        } else if constexpr (std::is_same_v<T, bool>) {
            bytes.push_back(value ? 1 : 0);
        } else if constexpr (std::is_enum_v<T>) {
            (*this)(static_cast<std::underlying_type_t<T>>(value));
        } else if constexpr (std::is_same_v<T, double>) {
            uint64_t bits;
            std::memcpy(&bits, &value, sizeof bits);
            (*this)(bits);
        } else {
            static_assert(std::is_integral_v<T>, "a snapshot holds integers, bools, enums and doubles");
            using U = std::make_unsigned_t<T>;
            const U bits = static_cast<U>(value);
            for (size_t i = 0; i < sizeof(T); ++i) bytes.push_back(static_cast<uint8_t>(bits >> (8 * i)));
        }
    }
    void raw(const uint8_t* data, size_t size) { bytes.insert(bytes.end(), data, data + size); }

    // Writing takes any value; reading checks the bounds.
    template <class T>
    void range(const T& value, T, T) { (*this)(value); }
};

class StateReader {
public:
    static constexpr bool loading = true;
    StateReader(const uint8_t* data, size_t size) : next(data), left(size) {}

    // False once anything was missing or out of range: the machine must then
    // be put back as it was, since what was read so far is half a state.
    bool ok = true;
    bool truncated = false;  // the bytes ran out

    template <class T>
    void operator()(T& value) {
        if constexpr (std::is_array_v<T> && state_detail::copiedWhole<T>()) {
            raw(reinterpret_cast<uint8_t*>(&value), sizeof value);
        } else if constexpr (std::is_array_v<T>) {
            for (auto& element : value) (*this)(element);
        } else if constexpr (std::is_same_v<T, bool>) {
            uint8_t byte = 0;
            (*this)(byte);
            if (byte > 1) ok = false;
            value = byte != 0;
        } else if constexpr (std::is_enum_v<T>) {
            std::underlying_type_t<T> number{};
            (*this)(number);
            value = static_cast<T>(number);
        } else if constexpr (std::is_same_v<T, double>) {
            uint64_t bits = 0;
            (*this)(bits);
            std::memcpy(&value, &bits, sizeof value);
            if (value != value) ok = false;  // no chip keeps a NaN
        } else {
            static_assert(std::is_integral_v<T>, "a snapshot holds integers, bools, enums and doubles");
            using U = std::make_unsigned_t<T>;
            U bits = 0;
            if (left < sizeof(T)) {
                ok = false;
                truncated = true;
                left = 0;
            } else {
                for (size_t i = 0; i < sizeof(T); ++i) bits = static_cast<U>(bits | U(next[i]) << (8 * i));
                next += sizeof(T);
                left -= sizeof(T);
            }
            value = static_cast<T>(bits);
        }
    }
    void raw(uint8_t* data, size_t size) {
        if (left < size) {
            ok = false;
            truncated = true;
            left = 0;
            return;
        }
        std::memcpy(data, next, size);
        next += size;
        left -= size;
    }

    template <class T>
    void range(T& value, T lowest, T highest) {
        (*this)(value);
        if (value < lowest || value > highest) ok = false;
    }

    size_t remaining() const { return left; }

private:
    const uint8_t* next;
    size_t left;
};

// The shape of a snapshot, not its values: each field's kind and size in the
// order a chip lists them, as text. A test pins it for every chip, so that a
// changed list of fields cannot go unnoticed while the format's version stays.
class StateLayout {
public:
    static constexpr bool loading = false;
    std::string text;

    template <class T>
    void operator()(const T& value) {
        if constexpr (std::is_array_v<T>) {
            text += "[" + std::to_string(std::extent_v<T>) + "]";
            (*this)(value[0]);
            return;
        } else if constexpr (std::is_same_v<T, bool>) {
            text += "b";
        } else if constexpr (std::is_enum_v<T>) {
            text += "e" + std::to_string(sizeof(T));
        } else if constexpr (std::is_same_v<T, double>) {
            text += "d";
        } else {
            static_assert(std::is_integral_v<T>, "a snapshot holds integers, bools, enums and doubles");
            text += (std::is_signed_v<T> ? "i" : "u") + std::to_string(8 * sizeof(T));
        }
        text += " ";
    }
    void raw(const uint8_t*, size_t size) { text += "raw" + std::to_string(size) + " "; }
    template <class T>
    void range(const T& value, T, T) {
        text += "r";
        (*this)(value);
    }
};
