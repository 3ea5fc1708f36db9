#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "machine/Debugger.h"
#include "machine/Input.h"

// The last frames, for going back in time: one record a frame, at most
// `capacity` of them, the oldest dropped first. A record is the snapshot at
// the frame's end and everything the frame took from outside (its inputs,
// see Input), so that a frame replayed from the snapshot before it runs as
// it ran. A record also keeps the debugger's call stack at its snapshot
// (which no snapshot holds), so that going back lands with the calls the
// run had there. A record may instead mark a jump: its snapshot was put in from
// outside (a saved state loaded), and no frame leads to it.
//
// Consecutive snapshots differ in few bytes (work RAM, the registers, a few
// sprites), so each is kept as its XOR difference against a key snapshot
// taken at most keyInterval frames before it, and that difference and the key
// are packed with LZ4. Reading one frame back costs one key and one
// difference to unpack, however far back it lies.
//
// When the oldest frame is a key and is dropped, its key stays held (not
// counted as a frame) until the last frame that depends on it is gone: the
// history always holds exactly min(pushed, capacity) frames, and no frame is
// ever packed twice.
union LZ4_stream_u;

class History {
public:
    // One key every this many frames. Differences grow with their distance
    // from the key, keys cost a whole packed snapshot each: measured with
    // tools/bench_history.cpp over a minute of three programs, 10 to 30
    // frames hold the least (60 and more hold 3-8% more), and 20 packs half
    // as many keys as 10 for 1% more memory.
    static constexpr size_t defaultKeyInterval = 20;

    explicit History(size_t keyInterval = defaultKeyInterval);

    // Whether the blocks are packed through one LZ4 stream kept for it and
    // reset cheaply before each (see pack) rather than each packed on its
    // own. A setting: the blocks unpack to the same snapshots either way.
    bool reusesPacker = true;

    // At most `frames` snapshots are kept; 0 turns recording off and empties
    // the history. Shrinking drops the oldest.
    void setCapacity(size_t frames);
    size_t capacity() const { return capacity_; }

    // Appends the newest snapshot; when full, the oldest is dropped. A
    // snapshot of another length than the last one (another image) starts a
    // new key. One too large for LZ4 (over ~2 GB; no machine's is) cannot be
    // stored: it empties the history, which would otherwise have a gap.
    // `calls` is the call stack at the snapshot's moment; an unknown one
    // (nobody followed the calls) is kept as unknown, with no frames.
    void push(const std::vector<uint8_t>& state, Inputs inputs = {}, bool jump = false,
              const Debugger::CallStack& calls = {{}, false});

    size_t size() const { return frames_.size(); }
    bool empty() const { return frames_.empty(); }

    // The snapshot taken `back` frames before the newest (0: the newest),
    // into `out`. False when there is no such frame.
    bool get(size_t back, std::vector<uint8_t>& out) const;
    // The inputs of the frame that ended in that snapshot, and whether it
    // was a jump instead. `back` must be below size().
    const Inputs& inputs(size_t back) const { return frames_[frames_.size() - 1 - back].inputs; }
    bool jump(size_t back) const { return frames_[frames_.size() - 1 - back].jump; }
    // The call stack at the snapshot `back` frames before the newest.
    const Debugger::CallStack& calls(size_t back) const { return frames_[frames_.size() - 1 - back].calls; }

    // Forgets the newest n frames (all when n >= size()): going back and
    // playing on from there makes them a future that did not happen.
    void dropNewest(size_t n);
    void clear();

    // Memory held: the packed keys and differences, and the bookkeeping.
    size_t bytes() const;

private:
    struct Key {
        size_t length = 0;            // of the unpacked snapshot
        std::vector<uint8_t> packed;  // LZ4 block
    };
    struct Frame {
        uint64_t key = 0;             // serial number of its key in keys_
        size_t sinceKey = 0;          // frames after its key; 0 is the key itself
        std::vector<uint8_t> packed;  // LZ4 block of the XOR difference; empty for the key
        Inputs inputs;                // what the frame took from outside, in order
        bool jump = false;
        Debugger::CallStack calls{{}, false};
    };

    const Key& keyOf(const Frame& frame) const { return keys_[frame.key - firstKey_]; }
    bool startsKey(const std::vector<uint8_t>& state) const;
    void pushKey(const std::vector<uint8_t>& state);
    void pushDifference(const std::vector<uint8_t>& state);
    size_t inputBytes(const Frame& frame) const {
        return frame.inputs.capacity() * sizeof(Input) + frame.calls.frames.capacity() * sizeof(Debugger::CallFrame);
    }
    void dropOldest();
    std::vector<uint8_t> pack(const uint8_t* data, size_t size);
    static bool unpack(const std::vector<uint8_t>& packed, uint8_t* out, size_t length);

    size_t keyInterval_;
    size_t capacity_ = 0;
    std::deque<Key> keys_;     // oldest first; serial numbers firstKey_, firstKey_ + 1, ...
    uint64_t firstKey_ = 0;
    std::deque<Frame> frames_;  // oldest first
    size_t packedBytes_ = 0;    // every packed block's capacity and every record's inputs

    // The newest key unpacked, the reference of the next difference; empty
    // when there is no key to build on.
    std::vector<uint8_t> keyState_;
    // Reused by every push, so that a push allocates only its packed block.
    std::vector<uint8_t> difference_, scratch_;
    struct FreePacker {
        void operator()(LZ4_stream_u* stream) const;
    };
    std::unique_ptr<LZ4_stream_u, FreePacker> packer_;  // made at the first pack
};
