/*
 * Turns one line of 256 palette cells into 32-bit colours by one of three routes: a plain loop, 16
 * pixels a step or 32 pixels a step. lookUp in the header asks best() once, keeps the answer, and
 * passes it to lookUpWith, which picks the route. The plain loop reads whole colours from
 * colours_, while the vector routes read the same colours from planes_, one byte plane at a time,
 * and weave the four bytes back into pixels. setColours fills both tables, so it has to run before
 * a lookup, and the two must stay in step for the routes to agree.
 */
#include "ppu/ColourLookup.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define X86_SIMD 1
#endif

// Off x86 the vector cases are not compiled in, so they fall to the default and best() ends at
// Plain.
bool ColourLookup::supported(Instructions set) {
    switch (set) {
        case Instructions::Plain: return true;
#ifdef X86_SIMD
        case Instructions::Ssse3: return __builtin_cpu_supports("ssse3");
        case Instructions::Avx2: return __builtin_cpu_supports("avx2");
#endif
        default: return false;
    }
}

ColourLookup::Instructions ColourLookup::best() {
    if (supported(Instructions::Avx2)) return Instructions::Avx2;
    if (supported(Instructions::Ssse3)) return Instructions::Ssse3;
    return Instructions::Plain;
}

// Support is not checked here: a set the processor lacks would fault on its first instruction.
// Only the AVX2 route makes use of backgroundOnly.
void ColourLookup::lookUpWith(Instructions set, const uint8_t* cells, uint32_t* out, bool backgroundOnly) const {
#ifdef X86_SIMD
    if (set == Instructions::Avx2) return lookUpAvx2(cells, out, backgroundOnly);
    if (set == Instructions::Ssse3) return lookUpSsse3(cells, out);
#endif
    (void)set;
    (void)backgroundOnly;
    for (int x = 0; x < width; x++) out[x] = colours_[cells[x] & 31];
}

#ifdef X86_SIMD
// The target attribute allows SSSE3 in this function alone, so the rest of the program can be
// built for older processors.
[[gnu::target("ssse3")]] void ColourLookup::lookUpSsse3(const uint8_t* cells, uint32_t* out) const {
    const __m128i cellBits = _mm_set1_epi8(31);
    const __m128i fifteen = _mm_set1_epi8(15);
    const __m128i sixteen = _mm_set1_epi8(16);
    const __m128i zeroing = _mm_set1_epi8(-128);
    for (int x = 0; x < width; x += 16) {
        const __m128i cell = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + x)), cellBits);
        // An index with bit 7 set looks up 0: cells 16-31 are masked out of
        // the table of cells 0-15, and cells 0-15 out of that of 16-31.
        const __m128i isHigh = _mm_cmpgt_epi8(cell, fifteen);
        // Cell 20 becomes 0xFF and looks up 0; cell 5 stays 5.
        const __m128i lowIndex = _mm_or_si128(cell, isHigh);
        // Cell 20 becomes 4, its place in the upper table; cell 5 becomes 0xF5, whose bit 7 makes
        // it look up 0.
        const __m128i highIndex = _mm_or_si128(_mm_sub_epi8(cell, sixteen), _mm_andnot_si128(isHigh, zeroing));
        __m128i plane[4];
        for (int byte = 0; byte < 4; byte++) {
            const __m128i* table = reinterpret_cast<const __m128i*>(planes_[byte]);
            // One of the two lookups is 0 for each pixel, so the OR keeps the other. The aligned
            // loads rely on the alignas(16) of planes_.
            plane[byte] = _mm_or_si128(_mm_shuffle_epi8(_mm_load_si128(table), lowIndex),
                                       _mm_shuffle_epi8(_mm_load_si128(table + 1), highIndex));
        }
        // Bytes 0 and 1, and 2 and 3, side by side; then those pairs into pixels.
        const __m128i low01 = _mm_unpacklo_epi8(plane[0], plane[1]);
        const __m128i high01 = _mm_unpackhi_epi8(plane[0], plane[1]);
        const __m128i low23 = _mm_unpacklo_epi8(plane[2], plane[3]);
        const __m128i high23 = _mm_unpackhi_epi8(plane[2], plane[3]);
        __m128i* to = reinterpret_cast<__m128i*>(out + x);
        // Plane 0 holds the lowest byte, so each group of four lands in memory as a little-endian
        // uint32_t.
        _mm_storeu_si128(to + 0, _mm_unpacklo_epi16(low01, low23));
        _mm_storeu_si128(to + 1, _mm_unpackhi_epi16(low01, low23));
        _mm_storeu_si128(to + 2, _mm_unpacklo_epi16(high01, high23));
        _mm_storeu_si128(to + 3, _mm_unpackhi_epi16(high01, high23));
    }
}
#endif

#ifdef X86_SIMD
// The same with 32 pixels a step. AVX2's byte lookup and interleaving work
// within each 16-byte half, so each half holds its own copy of the tables,
// and the halves of the woven pixels are put back in order at the end.
[[gnu::target("avx2")]] void ColourLookup::lookUpAvx2(const uint8_t* cells, uint32_t* out, bool backgroundOnly) const {
    const __m256i cellBits = _mm256_set1_epi8(31);
    const __m256i fifteen = _mm256_set1_epi8(15);
    const __m256i sixteen = _mm256_set1_epi8(16);
    const __m256i zeroing = _mm256_set1_epi8(-128);
    __m256i low[4], high[4];
    for (int byte = 0; byte < 4; byte++) {
        const __m128i* table = reinterpret_cast<const __m128i*>(planes_[byte]);
        low[byte] = _mm256_broadcastsi128_si256(_mm_load_si128(table));
        high[byte] = _mm256_broadcastsi128_si256(_mm_load_si128(table + 1));
    }
    for (int x = 0; x < width; x += 32) {
        const __m256i cell = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(cells + x)), cellBits);
        __m256i plane[4];
        if (backgroundOnly) {
            // With bit 7 clear the lookup uses the low four bits, so cells 0-15 need no masking. A
            // cell of 20 here would wrongly take colour 4.
            for (int byte = 0; byte < 4; byte++) plane[byte] = _mm256_shuffle_epi8(low[byte], cell);
        } else {
            const __m256i isHigh = _mm256_cmpgt_epi8(cell, fifteen);
            const __m256i lowIndex = _mm256_or_si256(cell, isHigh);
            const __m256i highIndex =
                _mm256_or_si256(_mm256_sub_epi8(cell, sixteen), _mm256_andnot_si256(isHigh, zeroing));
            for (int byte = 0; byte < 4; byte++) {
                plane[byte] = _mm256_or_si256(_mm256_shuffle_epi8(low[byte], lowIndex),
                                              _mm256_shuffle_epi8(high[byte], highIndex));
            }
        }
        const __m256i low01 = _mm256_unpacklo_epi8(plane[0], plane[1]);
        const __m256i high01 = _mm256_unpackhi_epi8(plane[0], plane[1]);
        const __m256i low23 = _mm256_unpacklo_epi8(plane[2], plane[3]);
        const __m256i high23 = _mm256_unpackhi_epi8(plane[2], plane[3]);
        // Pixels 0-3 | 16-19, 4-7 | 20-23, 8-11 | 24-27, 12-15 | 28-31.
        const __m256i a = _mm256_unpacklo_epi16(low01, low23);
        const __m256i b = _mm256_unpackhi_epi16(low01, low23);
        const __m256i c = _mm256_unpacklo_epi16(high01, high23);
        const __m256i d = _mm256_unpackhi_epi16(high01, high23);
        __m256i* to = reinterpret_cast<__m256i*>(out + x);
        // 0x20 joins the lower halves: pixels 0-3 from a with 4-7 from b.
        _mm256_storeu_si256(to + 0, _mm256_permute2x128_si256(a, b, 0x20));
        _mm256_storeu_si256(to + 1, _mm256_permute2x128_si256(c, d, 0x20));
        // 0x31 joins the upper halves: pixels 16-19 with 20-23.
        _mm256_storeu_si256(to + 2, _mm256_permute2x128_si256(a, b, 0x31));
        _mm256_storeu_si256(to + 3, _mm256_permute2x128_si256(c, d, 0x31));
    }
}
#endif
