/*
 * Builds the whole header in memory, then writes it and the samples to the file, returning false
 * when opening, writing or closing fails.
 */
#include "Wav.h"

#include <cstdio>

// Least significant byte first: 44100 (0xAC44) goes out as 44 AC 00 00.
static void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

static void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

static void putTag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

bool writeWav(const std::string& path, const std::vector<uint8_t>& samples, uint32_t sampleRate) {
    const uint32_t dataSize = static_cast<uint32_t>(samples.size());
    std::vector<uint8_t> header;
    putTag(header, "RIFF");
    // 36 counts the header bytes after this field: 4 for WAVE, 24 for the format chunk, 8 for the
    // data tag and size.
    put32(header, 36 + dataSize);
    putTag(header, "WAVE");
    putTag(header, "fmt ");
    put32(header, 16);          // PCM format chunk size
    put16(header, 1);           // PCM
    put16(header, 1);           // mono
    put32(header, sampleRate);
    put32(header, sampleRate);  // bytes per second: one byte per sample
    put16(header, 1);           // block align
    put16(header, 8);           // bits per sample
    putTag(header, "data");
    put32(header, dataSize);

    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    bool ok = std::fwrite(header.data(), 1, header.size(), file) == header.size() &&
              std::fwrite(samples.data(), 1, samples.size(), file) == samples.size();
    if (samples.size() % 2) ok = ok && std::fputc(0, file) != EOF;  // RIFF chunks are word aligned
    // Closing comes first so that it happens even after a failed write; buffered bytes may fail
    // only here.
    return std::fclose(file) == 0 && ok;
}
