#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Writes unsigned 8-bit mono samples as a RIFF WAVE file.
bool writeWav(const std::string& path, const std::vector<uint8_t>& samples, uint32_t sampleRate);
