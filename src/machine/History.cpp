#include "machine/History.h"

#include <lz4.h>

#include <algorithm>
#include <utility>

namespace {

// Through plain pointers: indexing the vectors themselves, every byte written
// could alias the vectors' own pointers, and the loop would not vectorise.
void xorInto(uint8_t* out, const uint8_t* a, const uint8_t* b, size_t size) {
    // XOR undoes itself: state 5B against key 5A gives 01, and 01 against 5A gives 5B again. Each
    // byte is read before it is written, so out may be the same buffer as a, as in get.
    for (size_t i = 0; i < size; ++i) out[i] = a[i] ^ b[i];
}

}  // namespace

// An interval of 0 acts as 1, which makes every frame a key.
History::History(size_t keyInterval) : keyInterval_(std::max<size_t>(keyInterval, 1)) {}

void History::FreePacker::operator()(LZ4_stream_u* stream) const { LZ4_freeStream(stream); }

void History::setCapacity(size_t frames) {
    capacity_ = frames;
    while (frames_.size() > capacity_) dropOldest();
}

void History::push(const std::vector<uint8_t>& state, Inputs inputs, bool jump, const Debugger::CallStack& calls) {
    if (capacity_ == 0) return;
    if (state.size() > static_cast<size_t>(LZ4_MAX_INPUT_SIZE)) {
        clear();
        return;
    }
    if (frames_.size() == capacity_) dropOldest();
    if (startsKey(state))
        pushKey(state);
    else
        pushDifference(state);
    frames_.back().inputs = std::move(inputs);
    frames_.back().jump = jump;
    if (calls.known) frames_.back().calls = calls;
    packedBytes_ += inputBytes(frames_.back());
}

bool History::startsKey(const std::vector<uint8_t>& state) const {
    // With an interval of 20, sinceKey runs from 0 to 19 and the frame after 19 starts a key.
    // Equal lengths matter because the XOR walks both buffers together.
    return frames_.empty() || state.size() != keyState_.size() || frames_.back().sinceKey + 1 >= keyInterval_;
}

void History::pushKey(const std::vector<uint8_t>& state) {
    if (keys_.empty()) firstKey_ = 0;
    keys_.push_back(Key{state.size(), pack(state.data(), state.size())});
    keyState_ = state;
    Frame frame;
    frame.key = firstKey_ + keys_.size() - 1;
    frames_.push_back(std::move(frame));
}

void History::pushDifference(const std::vector<uint8_t>& state) {
    difference_.resize(state.size());
    xorInto(difference_.data(), state.data(), keyState_.data(), state.size());
    Frame frame;
    frame.key = frames_.back().key;
    frame.sinceKey = frames_.back().sinceKey + 1;
    frame.packed = pack(difference_.data(), difference_.size());
    frames_.push_back(std::move(frame));
}

// A false result can also mean that a block did not unpack, and out may have been changed by then.
bool History::get(size_t back, std::vector<uint8_t>& out) const {
    if (back >= frames_.size()) return false;
    const Frame& frame = frames_[frames_.size() - 1 - back];
    const Key& key = keyOf(frame);
    out.resize(key.length);
    if (!unpack(key.packed, out.data(), key.length)) return false;
    if (frame.sinceKey == 0) return true;
    std::vector<uint8_t> difference(key.length);
    if (!unpack(frame.packed, difference.data(), key.length)) return false;
    xorInto(out.data(), out.data(), difference.data(), key.length);
    return true;
}

void History::dropNewest(size_t n) {
    if (n >= frames_.size()) {
        clear();
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        packedBytes_ -= frames_.back().packed.capacity() + inputBytes(frames_.back());
        frames_.pop_back();
    }
    const uint64_t newestKey = frames_.back().key;
    if (newestKey == firstKey_ + keys_.size() - 1) return;  // the key to build on is unchanged
    while (firstKey_ + keys_.size() - 1 > newestKey) {
        packedBytes_ -= keys_.back().packed.capacity();
        keys_.pop_back();
    }
    // The next difference builds on the key that is newest now.
    const Key& key = keys_.back();
    keyState_.resize(key.length);
    if (!unpack(key.packed, keyState_.data(), key.length)) keyState_.clear();  // then the next push starts a key
}

void History::clear() {
    frames_.clear();
    keys_.clear();
    firstKey_ = 0;
    packedBytes_ = 0;
    keyState_.clear();
}

void History::dropOldest() {
    packedBytes_ -= frames_.front().packed.capacity() + inputBytes(frames_.front());
    frames_.pop_front();
    if (frames_.empty()) {
        clear();
        return;
    }
    // A key stays while a frame still builds on it, even once its own frame is gone.
    while (firstKey_ < frames_.front().key) {
        packedBytes_ -= keys_.front().packed.capacity();
        keys_.pop_front();
        ++firstKey_;
    }
}

size_t History::bytes() const {
    return packedBytes_ + keys_.size() * sizeof(Key) + frames_.size() * sizeof(Frame) + keyState_.capacity() +
           difference_.capacity() + scratch_.capacity() + (packer_ ? static_cast<size_t>(LZ4_sizeofState()) : 0) +
           sizeof(History);
}

std::vector<uint8_t> History::pack(const uint8_t* data, size_t size) {
    const int bound = LZ4_compressBound(static_cast<int>(size));
    scratch_.resize(static_cast<size_t>(bound));
    const char* from = reinterpret_cast<const char*>(data);
    char* to = reinterpret_cast<char*>(scratch_.data());
    // Packed on its own, a block over 4 KB (every snapshot) first clears
    // LZ4's 16 KB table, a third of a microsecond that a frame of a few
    // microseconds notices. A stream reset with LZ4_resetStream_fast keeps
    // its table and only moves the offsets past what it holds, and with no
    // dictionary the block still stands alone.
    if (reusesPacker && !packer_) packer_.reset(LZ4_createStream());
    int packedSize;
    if (reusesPacker && packer_) {
        LZ4_resetStream_fast(packer_.get());
        packedSize = LZ4_compress_fast_continue(packer_.get(), from, to, static_cast<int>(size), bound, 1);
    } else {
        packedSize = LZ4_compress_default(from, to, static_cast<int>(size), bound);
    }
    std::vector<uint8_t> packed(scratch_.begin(), scratch_.begin() + std::max(packedSize, 0));
    packedBytes_ += packed.capacity();
    return packed;
}

bool History::unpack(const std::vector<uint8_t>& packed, uint8_t* out, size_t length) {
    if (length == 0) return true;
    const int unpacked = LZ4_decompress_safe(reinterpret_cast<const char*>(packed.data()),
                                             reinterpret_cast<char*>(out), static_cast<int>(packed.size()),
                                             static_cast<int>(length));
    // A block that yields fewer bytes than expected counts as a failure, just like a negative
    // error code.
    return unpacked == static_cast<int>(length);
}
